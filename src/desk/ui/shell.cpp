#include "desk/ui/shell.hpp"

#include <GLFW/glfw3.h>  // with the system's GL header, for the two calls made here
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "desk/brand_icon.hpp"
#include "desk/display_scale.hpp"
#include "desk/frame_pacing.hpp"
#include "desk/press_timing.hpp"
#include "desk/ui/font_texture.hpp"
#include "desk/ui/fonts.hpp"
#include "desk/ui/frame.hpp"
#include "desk/ui/known_texts.hpp"
#include "desk/ui/scaled_display.hpp"
#include "desk/texts.hpp"
#include "platform/platform.hpp"

namespace desk::ui {
namespace {

// The window's places and sizes, in units: pixels at a content scale of 1.
constexpr PixelSize kInitialPosition{120, 60}, kSettledPosition{80, 40};
constexpr PixelSize kInnerSize{1080, 720}, kSmallestSize{980, 640};

std::string glfw_error = "unknown error";
FramePacer* pacer_for_callbacks = nullptr;
DeskApp* app_for_callbacks = nullptr;
PressTiming* presses_for_callbacks = nullptr;

void note_input() {
  if (pacer_for_callbacks != nullptr) pacer_for_callbacks->input_seen();
}

// Presses go to the toolkit through PressTiming: installed once the toolkit has its own
// callbacks, this one takes the place of the toolkit's.
void take_presses(GLFWwindow* window) {
  glfwSetMouseButtonCallback(window, [](GLFWwindow*, int button, int action, int mods) {
    if (presses_for_callbacks != nullptr) presses_for_callbacks->arrived(button, action, mods);
    note_input();
  });
}

// Hands the press or release that is due to the toolkit, once its backend has read the button
// and the pointer as they are now: in their place, the press with the place the pointer had
// then. Frames without one keep what the backend read (a button held, say).
void hand_on_press(PressTiming& presses) {
  auto press = presses.next();
  if (!press) return;
  ImGuiIO& io = ImGui::GetIO();
  if (press->button >= 0 && press->button < IM_ARRAYSIZE(io.MouseDown))
    io.MouseDown[press->button] = press->action == GLFW_PRESS;
  if (press->x >= 0 && press->y >= 0)
    io.MousePos = ImVec2(static_cast<float>(press->x), static_cast<float>(press->y));
}

// Installed before the toolkit's own (which calls these first): any input keeps a few frames
// coming, so that a hover is seen before a click lands.
void install_input_callbacks(GLFWwindow* window) {
  glfwSetCursorPosCallback(window, [](GLFWwindow*, double x, double y) {
    if (presses_for_callbacks != nullptr) presses_for_callbacks->moved(x, y);
    note_input();
  });
  glfwSetMouseButtonCallback(window, [](GLFWwindow*, int, int, int) { note_input(); });
  glfwSetScrollCallback(window, [](GLFWwindow*, double, double) { note_input(); });
  glfwSetKeyCallback(window, [](GLFWwindow*, int, int, int, int) { note_input(); });
  glfwSetCharCallback(window, [](GLFWwindow*, unsigned) { note_input(); });
  glfwSetWindowFocusCallback(window, [](GLFWwindow*, int) { note_input(); });
  glfwSetCursorEnterCallback(window, [](GLFWwindow*, int) { note_input(); });
  glfwSetWindowRefreshCallback(window, [](GLFWwindow*) { note_input(); });
  glfwSetFramebufferSizeCallback(window, [](GLFWwindow*, int, int) { note_input(); });
  // Moved to a monitor of another scale: the next frame lays out and rasterises anew.
  glfwSetWindowContentScaleCallback(window, [](GLFWwindow*, float, float) { note_input(); });
  // While a flow runs, the close button asks first (the flow's agent ends with the window).
  glfwSetWindowCloseCallback(window, [](GLFWwindow* closing) {
    if (app_for_callbacks != nullptr && !app_for_callbacks->request_close())
      glfwSetWindowShouldClose(closing, GLFW_FALSE);
    note_input();
  });
}

float content_scale(GLFWwindow* window) {
  float x = 1, y = 1;
  glfwGetWindowContentScale(window, &x, &y);
  return usable_scale(x, y);
}

void set_size_limits(GLFWwindow* window, float scale) {
  PixelSize smallest = to_pixels(kSmallestSize, scale);
  glfwSetWindowSizeLimits(window, smallest.width, smallest.height, GLFW_DONT_CARE, GLFW_DONT_CARE);
}

// Curves as smooth in pixels as at scale 1: the toolkit counts their error in units.
void scale_curves(float scale) {
  ImGuiStyle& style = ImGui::GetStyle();
  style.CircleTessellationMaxError = ImGuiStyle().CircleTessellationMaxError / scale;
  style.CurveTessellationTol = ImGuiStyle().CurveTessellationTol / scale;
}

// The brand square as the window's icon (on Windows the program's icon resource is the same
// picture; this one also serves the task bar of a window manager here).
void set_window_icon(GLFWwindow* window) {
  std::vector<BrandIcon> icons;
  for (int size : {16, 32, 48}) icons.push_back(render_brand_icon(size));
  std::vector<GLFWimage> images;
  for (BrandIcon& icon : icons) images.push_back({icon.size, icon.size, icon.rgba.data()});
  glfwSetWindowIcon(window, static_cast<int>(images.size()), images.data());
}

// Places the window's outer corner (given in units): without a window manager the frame is 0.
void set_outer_position(GLFWwindow* window, PixelSize units, float scale) {
  PixelSize at = to_pixels(units, scale);
  int left = 0, top = 0;
  glfwGetWindowFrameSize(window, &left, &top, nullptr, nullptr);
  glfwSetWindowPos(window, at.width + left, at.height + top);
}

void set_inner_size(GLFWwindow* window, float scale) {
  PixelSize size = to_pixels(kInnerSize, scale);
  glfwSetWindowSize(window, size.width, size.height);
}

int fail_ui(const std::string& reason) {
  platform::write_stderr("Error: ui: " + reason + "\n");
  return 1;
}

// Draws frames until the window is closed.
void run_frames(GLFWwindow* window, FramePacer& pacer, DeskApp& app, Fonts& fonts,
                FontTexture& font_texture) {
  ImGuiIO& io = ImGui::GetIO();
  Actions actions;
  Ui ui{fonts, actions};
  float scale = content_scale(window);  // the fonts' too, set before their first build
  LogicalDisplay display;
  PressTiming presses;
  presses_for_callbacks = &presses;
  auto last = FramePacer::Clock::now();
  while (!glfwWindowShouldClose(window)) {
    if (pacer.continuous(app.animating() || presses.waiting())) {
      double wait =
          std::chrono::duration<double>(pacer.next_frame() - FramePacer::Clock::now()).count();
      if (wait > 0) {
        glfwWaitEventsTimeout(wait);
      } else {
        glfwPollEvents();
      }
    } else {
      glfwWaitEvents();
    }
    if (float now = content_scale(window); now != scale) {
      scale = now;
      fonts.set_scale(scale);
      set_size_limits(window, scale);
      scale_curves(scale);
    }
    if (fonts.rebuild_needed() &&
        fonts.build([&](ImFontAtlas& atlas) { return font_texture.upload(atlas); })) {
      io.FontDefault = fonts.at(14);
    }
    // The first frames put the window where it belongs, again and again until it is shown.
    if (app.startup_frames < 40) {
      ++app.startup_frames;
      glfwShowWindow(window);
      set_outer_position(window, kSettledPosition, scale);
      set_inner_size(window, scale);
    }
    auto now = FramePacer::Clock::now();
    float seconds = std::chrono::duration<float>(now - last).count();
    last = now;
    app.start_frame(seconds);

    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    hand_on_press(presses);
    use_logical_units(window, scale, display);
    ImGui::NewFrame();
    draw_frame(app, ui);
    ImGui::Render();
    snap_text_to_pixels(*ImGui::GetDrawData(), scale);
    int width = 0, height = 0;
    glfwGetFramebufferSize(window, &width, &height);
    glViewport(0, 0, width, height);
    glClearColor(0.957f, 0.961f, 0.969f, 1.0f);  // the central panel's fill
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    glfwSwapBuffers(window);
    pacer.frame_drawn(FramePacer::Clock::now());
    if (!actions.empty()) {
      actions.apply(app);
      pacer.input_seen();  // what a click changed is drawn at once
      presses.changed();   // and the next press meets it drawn
    }
    if (app.quit) glfwSetWindowShouldClose(window, GLFW_TRUE);
  }
}

// The fonts, rasterised on a thread of their own while the window and its graphics context come
// up (tens of milliseconds each), at the primary monitor's scale: the window's, unless it opens
// on another monitor (then the first frame rasterises them again).
std::thread start_rasterising(const DeskApp& app, std::unique_ptr<Fonts>& fonts) {
  float expected_scale = 1;
  if (GLFWmonitor* monitor = glfwGetPrimaryMonitor()) {
    float y = 1;
    glfwGetMonitorContentScale(monitor, &expected_scale, &y);
  }
  return std::thread([&app, &fonts, expected_scale] {
    fonts =
        std::make_unique<Fonts>(choose_cjk_font(platform::cjk_font_candidates(), is_usable_font));
    fonts->set_scale(expected_scale);
    add_known_texts(app, *fonts);
    fonts->prepare();
  });
}

// The window, hidden until the first frames show it where it belongs; null when it cannot be
// made.
GLFWwindow* create_window() {
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  glfwWindowHint(GLFW_RESIZABLE, GLFW_TRUE);
  // Flat drawing in order: a depth and stencil buffer would be a second frame of memory, unused.
  glfwWindowHint(GLFW_DEPTH_BITS, 0);
  glfwWindowHint(GLFW_STENCIL_BITS, 0);
  // On Windows, a move to a monitor of another scale resizes the window with it.
  glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);
  GLFWwindow* window =
      glfwCreateWindow(kInnerSize.width, kInnerSize.height, texts::kWindowTitle, nullptr, nullptr);
  if (window == nullptr) return nullptr;
  float scale = content_scale(window);
  set_inner_size(window, scale);
  set_size_limits(window, scale);
  set_outer_position(window, kInitialPosition, scale);
  set_window_icon(window);
  glfwMakeContextCurrent(window);
  glfwSwapInterval(0);  // the pacer keeps the rate
  return window;
}

// The toolkit's context, drawing with the fonts' atlas; false when its renderer cannot start.
bool start_toolkit(GLFWwindow* window, Fonts& fonts, float scale) {
  IMGUI_CHECKVERSION();
  ImGui::CreateContext(fonts.atlas());
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // nothing is saved between runs
  io.LogFilename = nullptr;
  scale_curves(scale);
  if (!ImGui_ImplGlfw_InitForOpenGL(window, true) || !ImGui_ImplOpenGL3_Init("#version 330"))
    return false;
  take_presses(window);
  // The renderer's own font texture is an RGBA copy of the atlas, four times our one-channel
  // texture: it is made now, from the toolkit's small default atlas, and given up.
  ImGui_ImplOpenGL3_CreateDeviceObjects();
  ImGui_ImplOpenGL3_DestroyFontsTexture();
  return true;
}

// Workers may still be running: they end with the process, which does not wait for them, and
// must leave no half-written agent behind, nor an agent running on.
void shut_down(GLFWwindow* window, DeskApp& app) {
  app_for_callbacks = nullptr;
  presses_for_callbacks = nullptr;
  if (app.flow_control) app.flow_control->stop();
  platform::remove_unfinished_temporaries();
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplGlfw_Shutdown();
  ImGui::DestroyContext();
  glfwDestroyWindow(window);
  glfwTerminate();
}

}  // namespace

int run_window() {
  glfwSetErrorCallback([](int, const char* description) { glfw_error = description; });
  if (!glfwInit()) return fail_ui(glfw_error);

  // Start-up: the record (catalog and the machine snapshot, read on a worker).
  DeskApp app = desk_app_at_start_up();
  AgentLocations locations = agent_locations();
  remove_stale_agent_temporaries(locations);
  ThreadWorkers workers(locations);
  app.workers = &workers;
  app.wake = [] { glfwPostEmptyEvent(); };
  app.start();
  std::unique_ptr<Fonts> fonts;
  std::thread rasterising = start_rasterising(app, fonts);

  GLFWwindow* window = create_window();
  if (window == nullptr) {
    rasterising.join();
    return fail_ui(glfw_error);
  }
  FramePacer pacer;
  pacer_for_callbacks = &pacer;
  install_input_callbacks(window);

  // The fonts first: the toolkit's context draws with the atlas they make.
  rasterising.join();
  if (!fonts->has_cjk()) platform::write_stderr(kNoCjkFontWarning);
  float scale = content_scale(window);
  fonts->set_scale(scale);
  app_for_callbacks = &app;
  if (!start_toolkit(window, *fonts, scale)) return fail_ui("cannot start the OpenGL 3 renderer");
  {
    FontTexture font_texture;  // gone before the graphics context
    fonts->build([&](ImFontAtlas& atlas) { return font_texture.upload(atlas); });
    ImGui::GetIO().FontDefault = fonts->at(14);
    run_frames(window, pacer, app, *fonts, font_texture);
  }
  shut_down(window, app);
  return 0;
}

}  // namespace desk::ui
