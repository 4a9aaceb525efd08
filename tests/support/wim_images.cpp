/*
 * Builds Windows images and discs for tests, real ones with external tools and a minimal one by
 * hand. make_wim and capture_wim get their arguments from image_of and run them through
 * run_imagex; make_install_disc packs the cached two-edition image into an ISO with make_iso.
 * boot_wim_bytes writes only a WIM header and its XML data in memory, and pe_bundle stores that in
 * a zip. A failing tool raises a fatal gtest assertion, which leaves only the helper it is in, so
 * a caller that must stop wraps the call in ASSERT_NO_FATAL_FAILURE.
 */
#include "wim_images.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "agent_sandbox.hpp"
#include "patterned_bytes.hpp"
#include "process.hpp"
#include "zip_writer.hpp"

#include <unistd.h>

namespace testing_support {

namespace fs = std::filesystem;

// Runs in `dir`, so relative file names in `args` refer to it.
void run_imagex(const fs::path& dir, std::vector<std::string> args) {
  args.insert(args.begin(), "/usr/bin/wimlib-imagex");
  ProcessOptions options{{{"PATH", "/usr/bin:/bin"}}, dir};
  auto result = run_process(args, options);
  ASSERT_EQ(result.exit_status, 0) << result.err;
}

// The order counts: make_wim adds the editions in turn, so Home becomes image 1 and Pro image 2.
const std::vector<WimEdition>& home_and_pro_editions() {
  static const std::vector<WimEdition> editions = {{"Windows 11 Home", "Core"},
                                                   {"Windows 11 Pro", "Professional"}};
  return editions;
}

void make_install_disc(const fs::path& dir, const std::string& iso) {
  fs::path disc = dir / (iso + ".tree");
  fs::create_directories(disc / "sources");
  write_file_bytes(disc / "sources" / "install.wim", home_and_pro_image());
  make_iso(dir, iso, disc);
  fs::remove_all(disc);
}

// Made on the first call and kept for the rest of the process, as the tool runs are slow to
// repeat. The process id in the directory's name keeps test processes running side by side apart.
const std::string& home_and_pro_image() {
  static const std::string bytes = [] {
    fs::path dir = fs::temp_directory_path() / ("tarvik-image-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    make_wim(dir, "multi.wim", home_and_pro_editions());
    std::string made = read_file_bytes(dir / "multi.wim");
    fs::remove_all(dir);
    return made;
  }();
  return bytes;
}

// `boot_wim_size` has to be one boot_wim_bytes accepts, else its exception passes through.
std::string pe_bundle(std::size_t boot_wim_size, bool takes_back_start) {
  std::vector<std::pair<std::string, std::string>> entries{
      {"sources/", ""},
      {"sources/boot.wim", boot_wim_bytes(boot_wim_size)},
      {"boot.sdi", "sdi"},
      {"payload/Apply-BootOnce.ps1", "# boot once\n"},
      {"unattend/autounattend.xml", "<unattend/>"},
      // The boot media a USB disk starts from.
      {"EFI/BOOT/BOOTX64.EFI", "the UEFI loader"},
      {"boot/BCD", "boot data"}};
  if (takes_back_start) entries.push_back({"payload/Remove-BootOnce.ps1", "# take it back\n"});
  return ZipWriter::stored(entries);
}

std::string boot_wim_bytes(std::size_t size) {
  const std::string_view text =
      "<WIM><TOTALBYTES>0</TOTALBYTES><IMAGE INDEX=\"1\"><NAME>Microsoft Windows PE (x64)</NAME>"
      "<WINDOWS><ARCH>9</ARCH><EDITIONID>WindowsPE</EDITIONID>"
      "<INSTALLATIONTYPE>WindowsPE</INSTALLATIONTYPE></WINDOWS></IMAGE></WIM>";
  std::string xml = "\xFF\xFE";
  // UTF-16LE after its byte order mark: each ASCII character is followed by a zero byte, so '<'
  // becomes 3C 00.
  for (char c : text) xml += {c, '\0'};
  // The 208-byte header and the XML must both fit without overlapping; this also keeps the
  // subtraction for `offset` from wrapping around.
  if (size < 1024 || xml.size() + 208 > size) throw std::invalid_argument("boot.wim too small");
  std::string wim(size, '\0');
  // Writes the low `width` bytes of `value` in little-endian order: put(12, 0x10D00, 4) gives 00
  // 0D 01 00.
  auto put = [&](std::size_t at, std::uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) wim[at + i] = static_cast<char>(value >> (8 * i));
  };
  wim.replace(0, 8, std::string("MSWIM\0\0\0", 8));
  put(8, 208, 4);       // header size
  put(12, 0x10D00, 4);  // version
  put(20, 32768, 4);    // chunk size
  put(40, 1, 2);        // part 1
  put(42, 1, 2);        // of 1
  put(44, 1, 4);        // one image
  // The XML goes at the very end, and the zeros between it and the header fill the file up to the
  // requested size.
  const std::size_t offset = size - xml.size();
  put(72, xml.size(), 7);  // the XML data's resource: stored size, flags (metadata), offset, size
  put(79, 0x02, 1);
  put(80, offset, 8);
  // The same as the stored size, since the XML is not compressed.
  put(88, xml.size(), 8);
  put(120, 1, 4);  // boot index
  wim.replace(offset, xml.size(), xml);
  return wim;
}

void make_iso(const fs::path& dir, const std::string& file, const fs::path& tree) {
  ProcessOptions options{{{"PATH", "/usr/bin:/bin"}}, dir};
  auto result = run_process({"/usr/bin/genisoimage", "-quiet", "-udf", "-iso-level", "3", "-J",
                             "-V", "TARVIK_TEST", "-o", file, tree.string()},
                            options);
  ASSERT_EQ(result.exit_status, 0) << result.err;
}

void make_extent_loop_iso(const fs::path& dir, const std::string& file, const fs::path& tree,
                          std::uint64_t image_size) {
  // The plain ISO has to exist first, as the script is given its name; a failure here stops before
  // the script runs.
  ASSERT_NO_FATAL_FAILURE(make_iso(dir, file, tree));
  ProcessOptions options{{{"PATH", "/usr/bin:/bin"}}, dir};
  auto result = run_process(
      {"/usr/bin/python3", UDF_EXTENT_LOOP, file, std::to_string(image_size), file}, options);
  ASSERT_EQ(result.exit_status, 0) << result.err;
}

namespace {

// wimlib-imagex's "capture" or "append" of `tree` as one image of `edition`.
std::vector<std::string> image_of(const char* verb, const fs::path& tree, const std::string& file,
                                  const WimEdition& edition) {
  std::vector<std::string> args{verb, tree.string(), file, edition.name};
  for (const std::string& property :
       {"WINDOWS/EDITIONID=" + edition.edition_id, "WINDOWS/ARCH=" + edition.arch,
        std::string("WINDOWS/VERSION/MAJOR=10"), "WINDOWS/VERSION/BUILD=" + edition.build,
        std::string("WINDOWS/INSTALLATIONTYPE=Client"),
        "WINDOWS/LANGUAGES/DEFAULT=" + edition.language}) {
    // Each property becomes two arguments, such as "--image-property" and
    // "WINDOWS/EDITIONID=Core".
    args.insert(args.end(), {"--image-property", property});
  }
  return args;
}

}  // namespace

void make_wim(const fs::path& dir, const std::string& file,
              const std::vector<WimEdition>& editions) {
  fs::path tree = dir / (file + ".tree");
  // The seeds 1, 2 and 3 give each file other contents; a WIM stores identical files only once.
  for (int i = 0; i < 3; ++i)
    write_file_bytes(tree / ("f" + std::to_string(i)), patterned_bytes(kWimFileSize, i + 1));
  bool first = true;
  for (const WimEdition& edition : editions) {
    // The first edition creates the file and the later ones are added to it, all from the same
    // tree, so their file data is shared. With no editions no file is made.
    ASSERT_NO_FATAL_FAILURE(
        run_imagex(dir, image_of(first ? "capture" : "append", tree, file, edition)));
    first = false;
  }
  fs::remove_all(tree);
}

void capture_wim(const fs::path& dir, const std::string& file, const fs::path& tree,
                 const WimEdition& edition, const std::vector<std::string>& options) {
  std::vector<std::string> args = image_of("capture", tree, file, edition);
  // The caller's options follow the positional arguments and image properties.
  args.insert(args.end(), options.begin(), options.end());
  ASSERT_NO_FATAL_FAILURE(run_imagex(dir, args));
}

}  // namespace testing_support
