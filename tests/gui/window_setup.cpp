/*
 * Prepares what a window test needs around the client: backups on the sandbox's second disk,
 * routes on the loopback console, and an environment that points the client at them. Constructing
 * a WindowSetup registers the image and the PE bundle; start_window starts the console, which
 * turns console_path and image_path into addresses in env, then launches the client on the shared
 * display. Both paths are read at that first start, so a test changes them, and adds its routes,
 * beforehand.
 */
#include "window_setup.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "common/sha256.hpp"
#include "desk/catalog.hpp"
#include "support/agent_sandbox.hpp"
#include "support/wim_images.hpp"
#include "wire/endpoints.hpp"

namespace testing_support {

namespace fs = std::filesystem;

XDisplay* test_display = nullptr;

fs::path gui_shots_dir() {
  const char* dir = std::getenv("GUI_SHOTS_DIR");
  return dir != nullptr ? fs::path(dir) : fs::temp_directory_path() / "gui-shots";
}

fs::path write_found_backup(const ClientSandbox& sandbox, const std::string& computer,
                            const std::string& made) {
  fs::path folder = sandbox.second_disk() / "TarvikBackup" / made;
  const std::pair<const char*, std::string> files[] = {
      {"desktop/to do.txt", "to do\n"},
      {"documents/报告 2026.txt", "中文内容\n"},
      {"browser-bookmarks/chrome-Default/Bookmarks", "{\"roots\": \"before\"}"},
      {"drivers/oem1/oem1.inf", "[Version]\n"},
  };
  nlohmann::json listed = nlohmann::json::array();
  for (const auto& [path, bytes] : files) {
    // The char8_t cast makes fs::path take the bytes as UTF-8, which the Chinese file name needs
    // whatever the platform's narrow encoding is.
    write_file_bytes(folder / fs::path(std::u8string(reinterpret_cast<const char8_t*>(path))),
                     bytes);
    listed.push_back({{"path", path}, {"size", bytes.size()}, {"sha256", Sha256::hex(bytes)}});
  }
  // "20261220T101500Z" as "2026-12-20T10:15:00Z".
  std::string created_at = made.substr(0, 4) + "-" + made.substr(4, 2) + "-" + made.substr(6, 5) +
                           ":" + made.substr(11, 2) + ":" + made.substr(13);
  nlohmann::json manifest = {{"created_at", created_at},
                             {"user", "李"},
                             {"files", std::move(listed)},
                             {"skipped", nlohmann::json::array()}};
  if (!computer.empty()) manifest["computer"] = computer;
  write_file_bytes(folder / "manifest.json", manifest.dump(2));
  return folder;
}

WindowSetup::WindowSetup() {
  sandbox.serve_image("win11-pro-x64", home_and_pro_image());
  sandbox.serve_pe_bundle();
}

void WindowSetup::start_console() {
  if (console_started) return;  // a window opened again meets the same console
  console_started = true;
  sandbox.start_console();
  env["TARVIK_CONSOLE_URL"] = sandbox.console().url(console_path);
  if (!image_path.empty()) env["DEFAULT_IMAGE_URL"] = sandbox.console().url(image_path);
  env["FLOW_PROBE_PE_URL"] = sandbox.console().url("/files/pe.zip");  // the flows' own probe
  fs::path catalog = sandbox.client_dir() / "catalog.json";
  // A catalog the test has already written wins; otherwise the built-in one is copied with just
  // its "pe" entry replaced.
  if (!fs::exists(catalog)) {
    auto editions = nlohmann::json::parse(desk::builtin_catalog_text());
    editions["pe"] = {{"url", sandbox.console().url("/files/pe.zip")}};
    write_file_bytes(catalog, editions.dump());
  }
}

std::unique_ptr<DesktopRun> WindowSetup::start_window(const std::vector<std::string>& argv,
                                                      const std::string& name,
                                                      std::chrono::seconds limit) {
  start_console();
  auto run = std::make_unique<DesktopRun>(*test_display, argv, env, sandbox.work_dir(),
                                          sandbox.root() / (name + ".stderr"));
  // A window that fails to appear is recorded as a failure, but the run is still returned, so
  // callers get a non-null pointer.
  EXPECT_FALSE(run->wait_for_window(limit).empty()) << run->standard_error();
  return run;
}

void WindowSetup::serve_hostile_release_notes() {
  std::string notes;
  // The size ends this loop: 1,888 two-byte characters make 3,776 bytes, then 48,742 three-byte
  // ones reach 150,002 at U+C66D, short of the surrogates at U+D800, which UTF-8 cannot encode.
  for (char32_t c = 0xA0; c < 0xD800 && notes.size() < 150000; ++c) {
    if (c >= 0x2028 && c <= 0x202F) continue;
    notes += c < 0x800 ? std::string{char(0xC0 | (c >> 6)), char(0x80 | (c & 0x3F))}
                       : std::string{char(0xE0 | (c >> 12)), char(0x80 | ((c >> 6) & 0x3F)),
                                     char(0x80 | (c & 0x3F))};
  }
  sandbox.console().http().Get(std::string("/notes") + std::string(wire::kClientReleasePath),
                               [notes](const httplib::Request&, httplib::Response& response) {
                                 // The notes go into the JSON unescaped, which works because they
                                 // start at U+00A0 and so hold no quote, backslash or ASCII
                                 // control character.
                                 response.set_content(
                                     R"({"version":"0.3.0","url":"u","notes":")" + notes + "\"}",
                                     "application/json");
                               });
  console_path = "/notes";
}

}  // namespace testing_support
