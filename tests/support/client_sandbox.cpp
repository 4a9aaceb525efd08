#include "client_sandbox.hpp"

#include <thread>

#include "agent_sandbox.hpp"
#include "common/sha256.hpp"
#include "wim_images.hpp"
#include "server.hpp"

namespace testing_support {

namespace fs = std::filesystem;

ClientSandbox::ClientSandbox() {
  for (const fs::path& dir :
       {client_dir(), stubs_dir(), files_dir(), root() / "home", second_disk()})
    fs::create_directories(dir);
  // What a backup meets: a file on the desktop, and a driver the stand-in exports.
  write_file_bytes(root() / "home" / "Desktop" / "notes.txt", "desktop notes\n");
  write_file_bytes(stubs_dir() / "pnputil",
                   "#!/bin/sh\nmkdir -p \"$3\" && echo driver > \"$3/oem1.inf\"\n");
  fs::permissions(stubs_dir() / "pnputil", fs::perms::owner_all);
  fs::create_directories(work_dir());
  // The one USB disk the agent sees: an empty image file (sparse).
  write_file_bytes(stick(), "");
  fs::resize_file(stick(), kStickBytes);
  state_ = std::move(*ConsoleState::open(root() / "console.json"));
  add_console_routes(console_.http(), *state_, files_dir());
  console_.http().Get(R"(/slow/(.+\.sha256))", [this](const httplib::Request& request,
                                                      httplib::Response& response) {
    response.set_content(read_file_bytes(files_dir() / request.matches[1].str()), "text/plain");
  });
  console_.http().Get(
      R"(/paced/(.+\.wim))", [this](const httplib::Request& request, httplib::Response& response) {
        // With its length, so that a bar can show how far it is, and a validator as real servers
        // send, so that a stopped pull can go on.
        auto image =
            std::make_shared<std::string>(read_file_bytes(files_dir() / request.matches[1].str()));
        response.set_header("ETag", "\"" + Sha256::hex(*image).substr(0, 16) + "\"");
        response.set_content_provider(
            image->size(), "application/octet-stream",
            [image](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
              std::this_thread::sleep_for(std::chrono::milliseconds(300));
              return sink.write(image->data() + offset, std::min<std::size_t>(length, 128 << 10));
            });
      });
  console_.http().Get(R"(/paced/(.+\.sha256))", [this](const httplib::Request& request,
                                                       httplib::Response& response) {
    response.set_content(read_file_bytes(files_dir() / request.matches[1].str()), "text/plain");
  });
  console_.http().Get(
      R"(/slow/(.+\.wim))", [this](const httplib::Request& request, httplib::Response& response) {
        // Chunked, without a length: no ranges, so that more connections cannot make it faster.
        auto image =
            std::make_shared<std::string>(read_file_bytes(files_dir() / request.matches[1].str()));
        response.set_chunked_content_provider(
            "application/octet-stream", [image](std::size_t offset, httplib::DataSink& sink) {
              std::this_thread::sleep_for(std::chrono::milliseconds(300));
              std::size_t piece = std::min<std::size_t>(128 << 10, image->size() - offset);
              if (piece == 0) {
                sink.done();
                return true;
              }
              return sink.write(image->data() + offset, piece);
            });
      });
}

// Defined here because the header only forward-declares ConsoleState, and unique_ptr needs the
// complete type to delete it.
ClientSandbox::~ClientSandbox() = default;

std::string ClientSandbox::serve_image(const std::string& sku, const std::string& bytes) {
  write_file_bytes(files_dir() / (sku + ".wim"), bytes);
  write_file_bytes(files_dir() / (sku + ".wim.sha256"), Sha256::hex(bytes) + "  " + sku + ".wim\n");
  return image_url(sku);
}

std::string ClientSandbox::serve_pe_bundle(bool takes_back_start) {
  std::string bytes = pe_bundle(1 << 20, takes_back_start);
  write_file_bytes(files_dir() / "pe.zip", bytes);
  write_file_bytes(files_dir() / "pe.zip.sha256", Sha256::hex(bytes) + "  pe.zip\n");
  return console_.url("/files/pe.zip");
}

std::string ClientSandbox::image_url(const std::string& sku) const {
  return console_.url("/files/" + sku + ".wim");
}

std::string ClientSandbox::slow_image_url(const std::string& sku) const {
  return console_.url("/slow/" + sku + ".wim");
}

void ClientSandbox::start_console() { console_.start(); }

std::map<std::string, std::string> ClientSandbox::environment() const {
  return {{"PATH", stubs_dir().string() + ":/usr/bin:/bin"},
          {"HOME", (root() / "home").string()},
          {"XDG_DATA_HOME", (root() / "xdg").string()},
          {"PROGRAMDATA", (root() / "programdata").string()},
          {"LANG", "C.UTF-8"},
          // The tests choose this computer's facts, not the machine running them.
          {"FIRMWARE_TYPE", "UEFI"},
          {"CORVANE_CPU_64BIT", "1"},
          {"CORVANE_MEMORY_BYTES", "17179869184"},
          {"CORVANE_TPM_VERSION", "2"},
          {"CORVANE_SECURE_BOOT", "1"},
          {"CORVANE_DISK0_BYTES", "512110190592"},
          {"CORVANE_VOLUMES", second_disk().string() + "=1"},
          {"CORVANE_TEST_USB_DISKS", stick().string()},
          {"TARVIK_CONSOLE_URL", console_.url("")}};
}

void ClientSandbox::apply(ScopedEnv& env) const {
  for (const auto& [name, value] : environment()) env.set(name, value);
}

}  // namespace testing_support
