// The Windows client's tests under Wine: one Xvfb display and one Wine prefix for the whole
// run, made here with the display set (Wine's desktop needs one from its start) and removed at
// the end.

#include <gtest/gtest.h>
#include <stdlib.h>

#include "window_setup.hpp"

namespace testing_support {
std::filesystem::path* wine_prefix = nullptr;
std::map<std::string, std::string> wine_environment() {
  return {{"PATH", "/usr/bin:/bin"},
          {"HOME", std::getenv("HOME") ? std::getenv("HOME") : "/root"},
          {"WINEPREFIX", wine_prefix->string()},
          {"WINEDEBUG", "-all"},
          {"WINEDLLOVERRIDES", "mscoree,mshtml="},
          {"LANG", "C.UTF-8"},
          {"LP_NUM_THREADS", "1"},
          {"FIRMWARE_TYPE", "UEFI"},  // the tests choose it, not the machine running them
          {"DISPLAY", test_display->name()}};
}
}  // namespace testing_support

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  namespace fs = std::filesystem;
  testing_support::XDisplay display;
  testing_support::test_display = &display;
  std::string pattern = (fs::temp_directory_path() / "desk-wine-XXXXXX").string();
  fs::path prefix = mkdtemp(pattern.data());
  testing_support::wine_prefix = &prefix;
  std::string wine = std::getenv("WINE_LOADER");
  fs::path server = fs::path(wine).parent_path() / "wineserver";
  testing_support::ProcessOptions quiet{testing_support::wine_environment()};
  quiet.discard_output = true;
  quiet.time_limit = std::chrono::seconds(180);
  testing_support::run_process({server.string(), "-p"}, quiet);
  testing_support::run_process({wine, "wineboot", "-i"}, quiet);
  int status = RUN_ALL_TESTS();
  testing_support::run_process({server.string(), "-k"}, quiet);
  std::error_code ignored;
  fs::remove_all(prefix, ignored);
  return status;
}
