#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testing_support {

// One edition of an image file made by wimlib-imagex.
struct WimEdition {
  std::string name;        // "Windows 11 Pro"
  std::string edition_id;  // "Professional"
  std::string build = "22631";
  std::string arch = "9";
  std::string language = "zh-CN";
};

// Writes `file` into `dir`: an image per edition, in order (index 1 first), each holding the
// same three files of 1 MiB. Fails the test when wimlib-imagex does.
void make_wim(const std::filesystem::path& dir, const std::string& file,
              const std::vector<WimEdition>& editions);
// Writes `file` into `dir`: one image of `edition` holding `tree`'s files, made with the
// capture's `options` besides (say "--compress=none", "--solid").
void capture_wim(const std::filesystem::path& dir, const std::string& file,
                 const std::filesystem::path& tree, const WimEdition& edition,
                 const std::vector<std::string>& options);
// Writes the ISO `file` into `dir`, with `tree`'s files in its UDF (and ISO 9660) file system,
// as genisoimage makes install discs' stand-ins.
void make_iso(const std::filesystem::path& dir, const std::string& file,
              const std::filesystem::path& tree);
// make_iso, then the file entry of the file of `image_size` bytes changed so that its allocation
// descriptors continue in an extent that continues in itself (tools/udf_extent_loop.py).
void make_extent_loop_iso(const std::filesystem::path& dir, const std::string& file,
                          const std::filesystem::path& tree, std::uint64_t image_size);
// Runs wimlib-imagex with `args` in `dir`.
void run_imagex(const std::filesystem::path& dir, std::vector<std::string> args);

inline constexpr std::size_t kWimFileSize = 1 << 20;

// Windows 11 Home (index 1) and Pro (index 2).
const std::vector<WimEdition>& home_and_pro_editions();

// An image holding Windows 11 Home (index 1) and Pro (index 2), made once per test process by
// make_wim: what the client tests pull for either edition.
const std::string& home_and_pro_image();

// An install disc as a user downloads one: `iso` in `dir`, holding home_and_pro_image() as
// sources/install.wim in its UDF file system.
void make_install_disc(const std::filesystem::path& dir, const std::string& iso);

// A PE bundle as the ADK host would make it: a boot.wim of `boot_wim_size` bytes
// (boot_wim_bytes), boot.sdi, the boot-entry script, an answer file, and the UEFI loader and
// boot data a USB disk starts from; with `takes_back_start`, the script that takes the one-time
// start back too.
std::string pe_bundle(std::size_t boot_wim_size = 1 << 20, bool takes_back_start = false);

// A boot.wim as far as the agent reads one, made in memory: a header, zeros, and at the end
// the XML data of one WinPE image; `size` bytes in all (at least 1 KiB).
std::string boot_wim_bytes(std::size_t size);

}  // namespace testing_support
