/*
 * Runs a program in a window on an Xvfb display and drives it through short xdotool, xrdb and
 * ImageMagick commands. An XDisplay must exist first and outlive each DesktopRun, which keeps a
 * reference to it. wait_for_window() finds the window id that clicks, scrolls, resizes, close
 * requests and screenshots use, so it comes before them. The pixel functions work on the saved PNG
 * alone, and the wait functions repeat screenshot and check until one passes or time runs out.
 */
#include "desktop.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <X11/Xlib.h>  // last: it defines names such as None and Status

namespace testing_support {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

XDisplay::XDisplay() {
  int ready[2];
  if (pipe(ready) != 0) throw std::runtime_error("pipe failed");
  pid_ = fork();
  if (pid_ == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0), dup2(null, 1), dup2(null, 2);
    close(ready[0]);
    // The write end stays open across exec, so Xvfb can be told its number as text.
    std::string fd = std::to_string(ready[1]);
    // -noreset: by default the server resets when its last client leaves, and a client that
    // connects during the reset is refused ("Failed to open display").
    // Room for the window at a scale of 2 (2160 × 1440 at (160, 80)).
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "2560x1600x24", "-nolisten",
           "tcp", "-noreset", static_cast<char*>(nullptr));
    // Reached only when exec fails; _exit keeps the child from running the test's exit handlers.
    _exit(127);
  }
  // With the parent's copy closed, the read below gives 0 as soon as Xvfb dies, instead of waiting
  // out the 20 s.
  close(ready[1]);
  // Xvfb writes the display number it took once it is ready: bounded wait.
  std::string number;
  pollfd wait{ready[0], POLLIN, 0};
  auto deadline = std::chrono::steady_clock::now() + 20s;
  // The number may come in pieces, so the newline marks its end: "99\n" becomes ":99". The 100 ms
  // poll lets the deadline be checked in between.
  while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    if (poll(&wait, 1, 100) <= 0) continue;
    char buffer[16];
    ssize_t got = read(ready[0], buffer, sizeof buffer);
    if (got <= 0) break;
    number.append(buffer, static_cast<std::size_t>(got));
  }
  close(ready[0]);
  if (number.find('\n') == std::string::npos) throw std::runtime_error("Xvfb did not start");
  name_ = ":" + number.substr(0, number.find('\n'));
  // Ready when a client gets through (bounded wait).
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (!on_display(*this, {"/usr/bin/xdotool", "getdisplaygeometry"}).empty()) return;
    std::this_thread::sleep_for(100ms);
  }
  throw std::runtime_error("Xvfb " + name_ + " takes no client");
}

XDisplay::~XDisplay() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  // waitpid gives 0 while the server still runs, so it has up to 2 s (100 × 20 ms) to end by
  // itself.
  for (int i = 0; i < 100 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i) usleep(20'000);
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, WNOHANG);
}

// An empty result means either that the command failed or that it printed nothing; only newlines
// and spaces at the end are trimmed.
std::string on_display(const XDisplay& display, const std::vector<std::string>& argv) {
  ProcessOptions options{{{"DISPLAY", display.name()}, {"PATH", "/usr/bin:/bin"}}};
  options.time_limit = 20s;
  auto result = run_process(argv, options);
  if (result.exit_status != 0) return "";
  std::string out = result.out;
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

void set_display_dpi(const XDisplay& display, int dpi) {
  fs::path file = fs::temp_directory_path() / ("xresources-" + std::to_string(getpid()));
  // The temporary stream closes at the end of the statement, so the file is complete before xrdb
  // reads it.
  std::ofstream(file) << "Xft.dpi: " << dpi << "\n";
  on_display(display, {"/usr/bin/xrdb", "-nocpp", "-merge", file.string()});
  fs::remove(file);
}

DesktopRun::DesktopRun(const XDisplay& display, std::vector<std::string> argv,
                       std::map<std::string, std::string> env, const fs::path& working_dir,
                       const fs::path& stderr_file)
    : display_(display), stderr_file_(stderr_file) {
  env["DISPLAY"] = display.name();
  std::vector<std::string> env_strings;
  for (const auto& [key, value] : env) env_strings.push_back(key + "=" + value);
  std::vector<char*> env_ptrs;
  // Pointers are taken only once env_strings has stopped growing, since growth would move the
  // strings they point into.
  for (auto& s : env_strings) env_ptrs.push_back(s.data());
  env_ptrs.push_back(nullptr);
  std::vector<char*> arg_ptrs;
  for (auto& arg : argv) arg_ptrs.push_back(arg.data());
  arg_ptrs.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    int null = open("/dev/null", O_RDWR);
    // Opened before chdir, so a relative path means the same file here as in standard_error().
    int err = open(stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(null, 0), dup2(null, 1), dup2(err, 2);
    // A process group of its own lets the destructor end the client's children with it.
    setpgid(0, 0);
    if (chdir(working_dir.c_str()) != 0) _exit(126);
    // execve does not search PATH, so argv must start with a path. A failure shows up as exit
    // status 127, a bad working directory as 126.
    execve(arg_ptrs[0], arg_ptrs.data(), env_ptrs.data());
    _exit(127);
  }
}

DesktopRun::~DesktopRun() {
  // A set status_ means the process has been reaped, and its number may belong to another one by
  // now.
  if (pid_ > 0 && !status_) {
    kill(-pid_, SIGKILL);
    // The group may not exist yet if the child has not reached setpgid, so the process is
    // signalled by its own number too.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

// A process can be reaped only once, so the result is kept for later calls. An end by a signal is
// reported as -1.
std::optional<int> DesktopRun::exit_status() {
  if (!status_ && pid_ > 0) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_)
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return status_;
}

std::string DesktopRun::wait_for_window(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  // An early exit of the program ends the wait at once.
  while (std::chrono::steady_clock::now() < deadline && !exit_status()) {
    std::string found =
        on_display(display_, {"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "Tarvik"});
    if (!found.empty()) {
      window_ = found.substr(0, found.find('\n'));
      // The first frames put it in place: until its place and size hold still (bounded).
      std::string last;
      // Three repeats in a row count as still: readings A, B, B, B, B take the count through 0, 0,
      // 1, 2, 3. After 50 polls the window is returned even if it still moves.
      for (int still = 0, polls = 0; still < 3 && polls < 50; ++polls) {
        std::string geometry =
            on_display(display_, {"/usr/bin/xdotool", "getwindowgeometry", window_});
        still = !geometry.empty() && geometry == last ? still + 1 : 0;
        last = geometry;
        std::this_thread::sleep_for(100ms);
      }
      return window_;
    }
    std::this_thread::sleep_for(100ms);
  }
  return "";
}

void DesktopRun::click(int x, int y) {
  // No pause for a hover frame: the window takes a click however quick; and away from the
  // window after it, so that nothing shows its hover look in a screenshot. A test waits for
  // what the click does, not for time.
  tap(x, y);
}

// One xdotool call carries the whole chain, so no process start falls between press and release.
// The last move has no --window and is in screen coordinates: (2559, 1599) is the far corner of
// the 2560 × 1600 screen.
void DesktopRun::tap(int x, int y) {
  on_display(display_,
             {"/usr/bin/xdotool", "mousemove", "--window", window_, std::to_string(x),
              std::to_string(y), "mousedown", "1", "mouseup", "1", "mousemove", "2559", "1599"});
}

// X reports the wheel as buttons, 4 for up and 5 for down: -3 notches are three clicks of button
// 4.
void DesktopRun::scroll(int x, int y, int notches) {
  on_display(display_, {"/usr/bin/xdotool", "mousemove", "--window", window_, std::to_string(x),
                        std::to_string(y), "click", "--repeat", std::to_string(std::abs(notches)),
                        notches > 0 ? "5" : "4"});
}

void DesktopRun::move_away() {
  on_display(display_, {"/usr/bin/xdotool", "mousemove", "2559", "1599"});
  std::this_thread::sleep_for(300ms);
}

void DesktopRun::request_close() {
  Display* x = XOpenDisplay(display_.name().c_str());
  if (x == nullptr) return;
  XEvent event{};
  event.xclient.type = ClientMessage;
  // xdotool prints window ids in decimal, which stoul reads by default.
  event.xclient.window = static_cast<Window>(std::stoul(window_));
  event.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  // The message goes straight to the window: the first value names the protocol, the second is the
  // time.
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(x, event.xclient.window, False, NoEventMask, &event);
  XFlush(x);
  XCloseDisplay(x);
  std::this_thread::sleep_for(300ms);
}

// Returns without a sign when the size never holds in 30 attempts; inner_size() tells what the
// window has.
void DesktopRun::resize(int width, int height) {
  // Again until it holds: the window's first frames set its size themselves (bounded).
  std::string wanted = std::to_string(width) + "x" + std::to_string(height);
  for (int attempt = 0; attempt < 30; ++attempt) {
    on_display(display_, {"/usr/bin/xdotool", "windowsize", window_, std::to_string(width),
                          std::to_string(height)});
    std::this_thread::sleep_for(200ms);
    std::string geometry = on_display(display_, {"/usr/bin/xdotool", "getwindowgeometry", window_});
    if (geometry.find("Geometry: " + wanted) != std::string::npos) return;
  }
}

std::string DesktopRun::inner_size() {
  std::string geometry = on_display(display_, {"/usr/bin/xdotool", "getwindowgeometry", window_});
  std::size_t at = geometry.find("Geometry: ");
  // The 10 skips "Geometry: " itself, so "Geometry: 1080x720" gives "1080x720".
  return at == std::string::npos ? "" : geometry.substr(at + 10, geometry.find('\n', at) - at - 10);
}

bool DesktopRun::screenshot(const fs::path& path) {
  fs::create_directories(path.parent_path());
  on_display(display_, {"/usr/bin/import", "-window", window_, path.string()});
  return fs::exists(path);
}

std::string DesktopRun::standard_error() const {
  std::ifstream in(stderr_file_);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string pixel(const fs::path& png, int x, int y) {
  ProcessOptions options{{{"PATH", "/usr/bin:/bin"}}};
  auto result =
      run_process({"/usr/bin/convert", png.string(), "-format",
                   "%[hex:p{" + std::to_string(x) + "," + std::to_string(y) + "}]", "info:"},
                  options);
  // Six digits leave out an alpha channel: "1F2A3BFF" becomes "1f2a3b". Colours compared with this
  // must therefore be lower case and without "#".
  std::string hex = result.out.substr(0, 6);
  for (char& c : hex) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return hex;
}

bool wait_for_shot(DesktopRun& run, const fs::path& shot,
                   const std::function<bool(const fs::path&)>& seen, std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  // The limit is checked before each attempt, so a screenshot begun in time may still succeed a
  // little after it.
  while (std::chrono::steady_clock::now() < deadline) {
    if (run.screenshot(shot) && seen(shot)) return true;
    std::this_thread::sleep_for(250ms);
  }
  return false;
}

bool wait_for_pixel(DesktopRun& run, const fs::path& shot, int x, int y, const std::string& colour,
                    std::chrono::seconds limit) {
  return wait_for_shot(
      run, shot, [&](const fs::path& taken) { return pixel(taken, x, y) == colour; }, limit);
}

namespace {

// The box's green channel, a byte per pixel, row by row.
std::string green_of(const fs::path& png, int x, int y, int width, int height) {
  ProcessOptions options{{{"PATH", "/usr/bin:/bin"}}};
  // ImageMagick's form for a box: 300 by 40 at (10, 20) is "300x40+10+20".
  std::string crop = std::to_string(width) + "x" + std::to_string(height) + "+" +
                     std::to_string(x) + "+" + std::to_string(y);
  // The gray format has no header, so the output's first byte is the box's first pixel.
  return run_process({"/usr/bin/convert", png.string(), "-crop", crop, "-depth", "8", "-channel",
                      "G", "-separate", "gray:-"},
                     options)
      .out;
}

}  // namespace

int dark_pixels(const fs::path& png, int x, int y, int width, int height, int level) {
  int dark = 0;
  // Without the cast, a bright value such as 200 could be negative as a char and count as dark.
  for (char c : green_of(png, x, y, width, height)) dark += static_cast<unsigned char>(c) < level;
  return dark;
}

std::pair<int, int> inked_rows(const fs::path& png, int x, int y, int width, int height,
                               int level) {
  std::string green = green_of(png, x, y, width, height);
  std::pair<int, int> rows{-1, -1};
  // Only rows that the output holds in full are read, so empty output gives {-1, -1}.
  for (int row = 0; row < height && static_cast<std::size_t>((row + 1) * width) <= green.size();
       ++row) {
    for (int column = 0; column < width; ++column) {
      if (static_cast<unsigned char>(green[row * width + column]) < level) {
        // The first row is set once, while the second moves on with each inked row; one dark pixel
        // settles a row.
        if (rows.first < 0) rows.first = row;
        rows.second = row;
        break;
      }
    }
  }
  return rows;
}

int text_lines(const fs::path& png, int x, int y, int width, int height, int level) {
  std::string green = green_of(png, x, y, width, height);
  int lines = 0;
  bool in_line = false;
  for (int row = 0; row < height && static_cast<std::size_t>((row + 1) * width) <= green.size();
       ++row) {
    bool inked = false;
    for (int column = 0; column < width && !inked; ++column)
      inked = static_cast<unsigned char>(green[row * width + column]) < level;
    // A line is counted where ink begins after an empty row: rows 0 1 1 0 0 1 give 2. Lines with
    // no empty row between them count as one.
    if (inked && !in_line) ++lines;
    in_line = inked;
  }
  return lines;
}

}  // namespace testing_support
