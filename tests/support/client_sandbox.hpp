#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "loopback_server.hpp"
#include "temp_env.hpp"

class ConsoleState;

namespace testing_support {

// A place for the desktop client's flows, shared by the workers', the window's and the Wine
// tests: a folder for the client (where it writes its agent), one for stand-ins, a working
// directory, the agent's data and kit folders, and the loopback console on 127.0.0.1 serving
// images and PE bundles with their checksums. Each kind of test puts its own stand-ins and its
// own program in place.
class ClientSandbox {
 public:
  ClientSandbox();
  ~ClientSandbox();

  const std::filesystem::path& root() const { return dir_.path(); }
  std::filesystem::path client_dir() const { return root() / "client"; }
  std::filesystem::path stubs_dir() const { return root() / "bin"; }
  std::filesystem::path work_dir() const { return root() / "work"; }
  std::filesystem::path files_dir() const { return root() / "files"; }
  // The agent's folders as the environment below makes them (native runs).
  std::filesystem::path data_dir() const { return root() / "xdg" / "corvane"; }
  std::filesystem::path kit_root() const { return root() / "programdata" / "Halvane"; }
  // The folder that stands in for a second disk, which backups may take (CORVANE_VOLUMES).
  std::filesystem::path second_disk() const { return root() / "second-disk"; }
  // The image file that is the only USB disk the agent sees (CORVANE_TEST_USB_DISKS), of
  // kStickBytes.
  std::filesystem::path stick() const { return root() / "stick.img"; }
  static constexpr std::uint64_t kStickBytes = 64 << 20;

  // Serves `bytes` as the image of `sku` at /files/{sku}.wim, with its checksum sidecar; at
  // /slow/{sku}.wim a piece of 128 KiB every 300 ms, chunked without a length (so no ranges);
  // and at /paced/{sku}.wim at the same pace with its length. Returns the fast address.
  std::string serve_image(const std::string& sku, const std::string& bytes);
  std::string image_url(const std::string& sku) const;
  std::string slow_image_url(const std::string& sku) const;
  // Serves a PE bundle (pe_bundle()) at /files/pe.zip with its checksum sidecar; returns its
  // address (once the console has started).
  std::string serve_pe_bundle(bool takes_back_start = false);

  LoopbackServer& console() { return console_; }
  // Starts the console once its routes are all added.
  void start_console();

  // The environment of a native run: stand-ins first on PATH, the agent's folders and the
  // user's here, the second disk the only volume, the console as the update server.
  std::map<std::string, std::string> environment() const;
  // The same, set in this process for the scope of `env`.
  void apply(ScopedEnv& env) const;

 private:
  TempDir dir_;
  std::unique_ptr<ConsoleState> state_;
  LoopbackServer console_;
};

}  // namespace testing_support
