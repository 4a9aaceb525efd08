#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "process.hpp"

// The desktop client driven as a user would: an Xvfb display of the test run's own, the real
// window, xdotool for the mouse, ImageMagick for screenshots and pixels.
namespace testing_support {

// An X display of its own (Xvfb, chosen by Xvfb itself), up until destroyed.
class XDisplay {
 public:
  XDisplay();
  ~XDisplay();
  XDisplay(const XDisplay&) = delete;
  XDisplay& operator=(const XDisplay&) = delete;
  const std::string& name() const { return name_; }  // ":N"

 private:
  int pid_ = -1;
  std::string name_;
};

// Runs a command against `display` and returns what it printed (trimmed); "" on failure.
std::string on_display(const XDisplay& display, const std::vector<std::string>& argv);

// The dots per inch the display's clients read (its Xft.dpi resource): 96 is a content scale of
// 1, 144 of 1.5. Programs started afterwards see it.
void set_display_dpi(const XDisplay& display, int dpi);

// One run of the client in a window of `display`: `argv` (the program's path first) started in
// the background with `env` (DISPLAY is added) and `working_dir`; standard error goes to a file.
// Ended when destroyed.
class DesktopRun {
 public:
  DesktopRun(const XDisplay& display, std::vector<std::string> argv,
             std::map<std::string, std::string> env, const std::filesystem::path& working_dir,
             const std::filesystem::path& stderr_file);
  ~DesktopRun();
  DesktopRun(const DesktopRun&) = delete;
  DesktopRun& operator=(const DesktopRun&) = delete;

  // Waits (at most `limit`) for the window to be mapped; its id, or "" when it never came.
  std::string wait_for_window(std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Clicks at (x, y) of the window, the pointer moving there from outside and away again.
  void click(int x, int y);
  // A quick click: the pointer comes from outside the window, is pressed and released and
  // leaves it again at once, all between two frames of the window.
  void tap(int x, int y);
  // The pointer away from the window, so that nothing shows its hover look in a screenshot.
  void move_away();
  // Turns the mouse wheel at (x, y) `notches` times, down (toward the user) when positive, up
  // when negative; the pointer is left there.
  void scroll(int x, int y, int notches);
  // Asks the window to close, as its close button does (WM_DELETE_WINDOW).
  void request_close();
  // Resizes the window's inner area, as a user dragging its edge would.
  void resize(int width, int height);
  // The window's inner size as "WIDTHxHEIGHT", "" when it cannot be read.
  std::string inner_size();
  // A screenshot of the window as a PNG at `path`.
  bool screenshot(const std::filesystem::path& path);
  // Whether the process is still running; its exit status once it is not.
  std::optional<int> exit_status();
  std::string standard_error() const;

 private:
  const XDisplay& display_;
  std::filesystem::path stderr_file_;
  std::string window_;
  int pid_ = -1;
  std::optional<int> status_;
};

// The colour at (x, y) of a PNG as "rrggbb".
std::string pixel(const std::filesystem::path& png, int x, int y);

// Takes screenshots of `run` into `shot` until the pixel at (x, y) is `colour`; false when it
// is not within `limit`.
bool wait_for_pixel(DesktopRun& run, const std::filesystem::path& shot, int x, int y,
                    const std::string& colour, std::chrono::seconds limit);

// Takes screenshots of `run` into `shot` until `seen` holds for one; false when none does
// within `limit`.
bool wait_for_shot(DesktopRun& run, const std::filesystem::path& shot,
                   const std::function<bool(const std::filesystem::path&)>& seen,
                   std::chrono::seconds limit);

// How many pixels of the box are darker than `level` (0 to 255, by their green channel).
int dark_pixels(const std::filesystem::path& png, int x, int y, int width, int height,
                int level = 110);

// The first and the last row of the box (counted from its top) holding a dark pixel; {-1, -1}
// when none does.
std::pair<int, int> inked_rows(const std::filesystem::path& png, int x, int y, int width,
                               int height, int level = 160);

// How many lines of text the box shows: bands of rows with dark pixels, split by empty rows.
int text_lines(const std::filesystem::path& png, int x, int y, int width, int height,
               int level = 110);

}  // namespace testing_support
