// The anchor of bench/desk.sh: the least a GLFW + OpenGL 3 + Dear ImGui window with one font
// does. Hidden until its first frame is drawn, as tarvik-desk is; at the display's content scale,
// its size and its font scaled as tarvik-desk's are.
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

int main() {
  if (!glfwInit()) return 1;
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  float scale = 1, unused = 1;
  glfwGetMonitorContentScale(glfwGetPrimaryMonitor(), &scale, &unused);
  GLFWwindow* window =
      glfwCreateWindow(static_cast<int>(1080 * scale), static_cast<int>(720 * scale),
                       "minimal window", nullptr, nullptr);
  if (window == nullptr) return 1;
  glfwMakeContextCurrent(window);
  ImGui::CreateContext();
  ImGui::GetIO().IniFilename = nullptr;
  ImGui_ImplGlfw_InitForOpenGL(window, true);
  ImGui_ImplOpenGL3_Init("#version 330");
  ImGui::GetIO().Fonts->AddFontFromFileTTF("/usr/share/fonts/truetype/wqy/wqy-microhei.ttc",
                                           14 * scale);
  for (int frame = 0; !glfwWindowShouldClose(window); ++frame) {
    if (frame == 0) {
      glfwPollEvents();
    } else {
      glfwWaitEvents();
    }
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    ImGui::NewFrame();
    ImGui::Begin("window");
    ImGui::TextUnformatted("hello");
    ImGui::End();
    ImGui::Render();
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    glfwSwapBuffers(window);
    if (frame == 0) glfwShowWindow(window);
  }
}
