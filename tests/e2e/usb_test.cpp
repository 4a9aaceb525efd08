// usb list and usb write on image files (and, as root, on a loop device): the disk written is a
// FAT32 volume fsck.fat finds sound, mtools reads every file back with its bytes, a split image
// applies as the whole one did, and a disk that is too small, has changed or is not the one
// confirmed is left exactly as it was.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <thread>

#include "common/json.hpp"
#include "common/sha256.hpp"
#include "support/agent_sandbox.hpp"
#include "support/bundle_server.hpp"
#include "support/loopback_server.hpp"
#include "support/patterned_bytes.hpp"
#include "support/wim_images.hpp"
#include "support/zip_writer.hpp"

// A namespace of its own: the suite is compiled several files at a time.
namespace usb_write_tests {

namespace fs = std::filesystem;
using testing_support::has;
using testing_support::ProcessOptions;
using testing_support::read_file_bytes;
using testing_support::run_process;
using testing_support::Sandbox;
using testing_support::under_wine;
using testing_support::write_file_bytes;

// Besides sizing test data, this is the offset of the partition: the checks below look for the
// FAT32 volume exactly 1 MiB (1048576 bytes) into the disk, so a different layout would need a
// constant of its own.
constexpr std::uint64_t kMiB = 1 << 20;
const std::string kSku = "win11-pro-x64";
// The same name and edition id as index 2 of the image UsbSandbox makes, so images captured later
// in a test still match kSku.
const testing_support::WimEdition kPro{"Windows 11 Pro", "Professional"};

// What the PE bundle carries besides its scripts: the boot media a USB disk starts from.
std::map<std::string, std::string> boot_media() {
  // Seven files. There is no boot/bootsect.exe among them, which is why the write is expected to
  // report a disk for UEFI computers only.
  return {{"bootmgr", "boot manager"},
          {"bootmgr.efi", "boot manager for UEFI"},
          {"EFI/BOOT/BOOTX64.EFI", "the UEFI loader"},
          {"EFI/Microsoft/Boot/BCD", "UEFI boot data"},
          {"boot/BCD", "BIOS boot data"},
          {"boot/boot.sdi", "ramdisk"},
          {"sources/boot.wim", testing_support::boot_wim_bytes(1 << 20)}};
}

// Adds to `media` the five entries that do not depend on it. The root boot.sdi is a different
// entry from boot/boot.sdi in boot_media(): the first must stay off the stick, the second must be
// on it.
std::string bundle_of(const std::map<std::string, std::string>& media) {
  std::vector<std::pair<std::string, std::string>> entries(media.begin(), media.end());
  entries.insert(entries.end(), {{"boot.sdi", "ramdisk"},
                                 {"payload/Apply-BootOnce.ps1", "# boot once\n"},
                                 {"payload/Install-FromPE.ps1", "# install\n"},
                                 {"unattend/autounattend.xml", "<unattend/>"},
                                 {"manifest.json", "{}"}});
  return testing_support::ZipWriter::stored(entries);
}

using testing_support::BundleServer;

// MTOOLS_SKIP_CHECK relaxes mtools' own sanity checks of the disk, and MTOOLSRC at /dev/null keeps
// a user's mtools settings from changing what mcopy does.
ProcessOptions tools_options() {
  return ProcessOptions{{{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"},
                         {"MTOOLS_SKIP_CHECK", "1"},
                         {"MTOOLSRC", "/dev/null"}}};
}

// The image pulled (Home at index 1, Pro at 2, made by wimlib-imagex), the bundle served, and a
// stick: an image file of `size` bytes whose first and last MiB hold a pattern, the only disk
// the agent sees.
struct UsbSandbox {
  // Declared first because members are initialised in this order and `disk` is derived from
  // sandbox.root(). It is also destroyed last, after the server.
  Sandbox sandbox;
  // Optional so that serve() can swap the bundle in the middle of a test.
  std::optional<BundleServer> server;
  fs::path disk = sandbox.root() / "stick.img";
  // In bytes. It is what write() passes to --confirm-erase, so it has to stay the true size of
  // `disk`.
  std::uint64_t size;

  // The order counts: the image has to be in the images folder before the pull, which is given no
  // --url. Checks here are EXPECT and not ASSERT because a constructor cannot return early the way
  // ASSERT does; a failed pull is recorded and the test goes on.
  explicit UsbSandbox(std::uint64_t disk_size = 64 * kMiB) : size(disk_size) {
    serve(boot_media());
    testing_support::make_wim(sandbox.data_dir() / "images", kSku + ".wim",
                              {{"Windows 11 Home", "Core"}, {"Windows 11 Pro", "Professional"}});
    auto pulled = sandbox.run({"image", "pull", "--sku", kSku});
    EXPECT_EQ(pulled.exit_status, 0) << pulled.err;
    make_stick(disk, size);
    use_disks({disk});
  }
  // Writes the first MiB, lets resize_file extend the file with zeros, then writes the last MiB in
  // place. For 64 MiB the tail starts at 66060288. `size` must be at least 1 MiB, or size - kMiB
  // would wrap around; at less than 2 MiB the two patterns would overlap.
  static void make_stick(const fs::path& path, std::uint64_t size) {
    write_file_bytes(path, testing_support::patterned_bytes(kMiB, 7));
    fs::resize_file(path, size);
    // Opened without O_TRUNC, which would throw away the head and the length just set.
    int fd = ::open(path.c_str(), O_WRONLY);
    std::string tail = testing_support::patterned_bytes(kMiB, 8);
    EXPECT_EQ(::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(size - kMiB)),
              static_cast<ssize_t>(tail.size()));
    ::close(fd);
  }
  // The bundle served from now on holds `media`.
  void serve(const std::map<std::string, std::string>& media) {
    // The arguments from an earlier pe_args() belong to the server dropped here, so write() asks
    // for them afresh on each call.
    server.reset();
    server.emplace(bundle_of(media));
  }
  // The separator is ';' under Wine because a Windows path has a colon after its drive letter;
  // natively it is ':'. The first path gets none. The list goes into the sandbox's environment, so
  // it holds for the runs that follow until it is set again.
  void use_disks(const std::vector<fs::path>& disks) {
    std::string list;
    for (const fs::path& path : disks)
      list += (list.empty() ? "" : under_wine() ? ";" : ":") + sandbox.agent_path_text(path);
    sandbox.env()["CORVANE_TEST_USB_DISKS"] = list;
  }
  // Worked out from `disk` at each call, so a test that points `disk` at a loop device gets that
  // device's id without further changes.
  std::string id() const { return sandbox.agent_path_text(disk); }
  // Eight fixed arguments, then the bundle's, then `extra`. RefusedWithNothingWritten builds the
  // same list by hand and relies on these positions.
  testing_support::ProcessResult write(std::vector<std::string> extra = {}) const {
    std::vector<std::string> args{"usb",   "write", "--disk",          id(),
                                  "--sku", kSku,    "--confirm-erase", std::to_string(size)};
    for (const std::string& arg : server->pe_args()) args.push_back(arg);
    args.insert(args.end(), extra.begin(), extra.end());
    return sandbox.run(args);
  }
  Json listed() const {
    auto result = sandbox.run({"usb", "list", "--json"});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    return Json::parse(result.out);
  }
};

// The volume's files as mtools reads them out of `disk` (the partition 1 MiB in).
std::map<std::string, std::string> files_on(const fs::path& disk, const fs::path& into) {
  // `into` should be a folder not used before: the map is built from whatever lies in it after the
  // copy, so leftovers would be counted as files of the volume.
  fs::create_directories(into);
  // "@@1M" tells mtools where in the image the volume begins, -s copies folders with their
  // contents, -n asks nothing before overwriting, and -Q stops at the first file that fails, so a
  // partial copy shows in the exit status.
  auto copied = run_process({"/usr/bin/mcopy", "-i", disk.string() + "@@1M", "-s", "-n", "-Q",
                             "::/", into.string() + "/"},
                            tools_options());
  EXPECT_EQ(copied.exit_status, 0) << copied.err;
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(into)) {
    if (entry.is_regular_file())
      files[fs::relative(entry.path(), into).generic_string()] = read_file_bytes(entry.path());
  }
  return files;
}

// fsck.fat's verdict on the volume, read without changing anything.
void expect_sound_volume(const fs::path& disk, const fs::path& work) {
  // fsck.fat expects a volume at the start of what it is given, so everything after the first MiB
  // is copied to a file of its own. -n keeps it from repairing anything, which makes the exit
  // status a verdict on the volume as written.
  std::string bytes = read_file_bytes(disk);
  fs::path partition = work / "partition.img";
  write_file_bytes(partition, bytes.substr(kMiB));
  auto checked =
      run_process({"/usr/sbin/fsck.fat", "-n", "-V", partition.string()}, tools_options());
  EXPECT_EQ(checked.exit_status, 0) << checked.out << checked.err;
  // The copy is nearly as large as the disk itself, 63 MiB for the default stick.
  fs::remove(partition);
}

TEST(UsbWrite, ADiskThatStartsWinPeWithTheImage) {
  UsbSandbox usb;
  Json listed = usb.listed();
  ASSERT_EQ(listed["disks"].size(), 1u) << listed.dump();
  const Json& offered = listed["disks"][0];
  EXPECT_EQ(offered["id"], usb.id());
  EXPECT_EQ(offered["size"], usb.size);
  EXPECT_EQ(offered["bus"], "usb");
  // The label counts in decimal megabytes: 64 MiB is 67108864 bytes, which gives 67 MB. The exact
  // count is what has to be confirmed for the erase.
  EXPECT_EQ(offered["label"], "Test disk stick.img 67 MB");
  auto text = usb.sandbox.run({"usb", "list"});
  EXPECT_TRUE(has(text.out, usb.id() + ": Test disk stick.img 67 MB, 67108864 bytes, usb, serial "))
      << text.out;

  // The serial from the list goes back with the write, the way a caller pins the disk it chose.
  // Without --serial, as in other tests here, the write goes by id and size.
  auto result = usb.write({"--serial", offered["serial"].get<std::string>()});
  ASSERT_EQ(result.exit_status, 0) << result.err << result.out;
  EXPECT_TRUE(has(result.out, "disk " + usb.id() +
                                  ": Test disk stick.img 67 MB — everything on "
                                  "it will be erased\n"));
  // Seven files of boot_media(), the bundle's two scripts, answer file and manifest under
  // Halvane/pe, then the job's answer file, job.json and the image: 7 + 4 + 3 = 14.
  EXPECT_TRUE(has(result.out, "written " + usb.id() + ": 14 files, ")) << result.out;
  EXPECT_TRUE(has(result.out,
                  "the PE bundle has no boot\\bootsect.exe: the disk starts on UEFI "
                  "computers only\n"));

  std::string disk = read_file_bytes(usb.disk);
  // The last two bytes of the 512-byte MBR are its signature. The first partition entry starts at
  // 446 with its active flag, and its type byte is four further on, at 450.
  EXPECT_EQ(disk.substr(510, 2), "\x55\xAA");
  // The cast is needed because plain char may be signed, and 0x80 would then compare as -128.
  EXPECT_EQ(static_cast<unsigned char>(disk[446]), 0x80) << "the partition is the active one";
  EXPECT_EQ(static_cast<unsigned char>(disk[450]), 0x0C) << "FAT32";
  // Offset 82 of a FAT32 boot sector holds the file system's name, padded with spaces to eight
  // bytes.
  EXPECT_EQ(disk.substr(kMiB + 82, 8), "FAT32   ");
  // make_stick() left a pattern in this MiB, so zeros here can only come from the write.
  EXPECT_EQ(disk.substr(disk.size() - kMiB), std::string(kMiB, '\0')) << "the old end cleared";
  ASSERT_NO_FATAL_FAILURE(expect_sound_volume(usb.disk, usb.sandbox.root()));

  // operator[] below yields an empty string for a file that is missing, which then fails the
  // comparison with its expected bytes.
  auto files = files_on(usb.disk, usb.sandbox.root() / "read-back");
  for (const auto& [path, bytes] : boot_media()) EXPECT_EQ(files[path], bytes) << path;
  EXPECT_EQ(files["Halvane/pe/payload/Install-FromPE.ps1"], "# install\n");
  EXPECT_EQ(files["Halvane/pe/unattend/autounattend.xml"], "<unattend/>");
  EXPECT_EQ(files["Halvane/pe/manifest.json"], "{}");
  EXPECT_EQ(files["Halvane/job/autounattend.xml"], "<unattend/>");
  EXPECT_EQ(files["Halvane/images/install.wim"],
            read_file_bytes(usb.sandbox.data_dir() / "images" / (kSku + ".wim")))
      << "the image, byte for byte";
  EXPECT_EQ(files.count("boot.sdi"), 0u) << "the ramdisk for this computer's own boot stays";
  // The exact count catches a file that should not be there, which the comparisons by name would
  // miss.
  EXPECT_EQ(files.size(), 14u);

  Json job = Json::parse(files["Halvane/job/job.json"]);
  EXPECT_EQ(job["image_path"], "\\Halvane\\images\\install.wim");
  // Home was captured first and Pro second, so the SKU must have been matched to its edition;
  // taking the first index would give 1.
  EXPECT_EQ(job["image_index"], 2);
  EXPECT_EQ(job["image_edition"], "Professional");
  EXPECT_EQ(job["image_sku"], kSku);
  EXPECT_EQ(job["firmware"], "detect") << "the computer it starts is another";
  // An installer: WinPE there may erase that computer's disk 0 once the person at it answers.
  EXPECT_EQ(job["confirm_wipe"], true);
  EXPECT_EQ(job["unattended"], false);
  EXPECT_TRUE(job["device_token"].is_null()) << "the token stays on this computer";
  EXPECT_TRUE(job.contains("image_sha256")) << "the very file pulled";
  EXPECT_TRUE(has(usb.sandbox.log_text(), "usb write " + usb.id() + " sku=" + kSku));
}

TEST(UsbWrite, ASplitImageAppliesAsTheWholeOneDid) {
  UsbSandbox usb;
  // Files that do not compress, stored as they are: three resources of 1 MiB.
  fs::path images = usb.sandbox.data_dir() / "images";
  fs::path tree = usb.sandbox.root() / "tree";
  // The contents differ from file to file (20, 21, 22) because a WIM stores identical files once:
  // three equal ones would make a single resource and nothing to split into three.
  for (unsigned i = 0; i < 3; ++i)
    write_file_bytes(tree / ("f" + std::to_string(i)),
                     testing_support::patterned_bytes(kMiB, 20 + i));
  // The image from the constructor gives way to the new one, and the pull below is run again so
  // that what the agent has recorded describes the file now in place.
  fs::remove(images / (kSku + ".wim"));
  ASSERT_NO_FATAL_FAILURE(
      testing_support::capture_wim(images, kSku + ".wim", tree, kPro, {"--compress=none"}));
  ASSERT_EQ(usb.sandbox.run({"image", "pull", "--sku", kSku}).exit_status, 0);
  // 1.5 MiB is 1572864 bytes: one stored file of 1 MiB fits in a part and two do not, so three
  // files make three parts. The setting stays in the environment and also governs the solid image
  // at the end of this test.
  usb.sandbox.env()["CORVANE_TEST_FAT32_FILE_LIMIT"] = std::to_string(kMiB * 3 / 2);
  auto result = usb.write();
  ASSERT_EQ(result.exit_status, 0) << result.err << result.out;
  EXPECT_TRUE(has(result.out, "image split into 3 parts of at most 1.5 MiB")) << result.out;
  ASSERT_NO_FATAL_FAILURE(expect_sound_volume(usb.disk, usb.sandbox.root()));

  fs::path out = usb.sandbox.root() / "read-back";
  auto files = files_on(usb.disk, out);
  for (const char* part : {"install.swm", "install2.swm", "install3.swm"}) {
    // Checked before the size, because operator[] on a missing part would insert an empty string,
    // and zero bytes would pass the limit.
    ASSERT_TRUE(files.count(std::string("Halvane/images/") + part)) << part;
    EXPECT_LE(files[std::string("Halvane/images/") + part].size(), kMiB * 3 / 2) << part;
  }
  // The job names the first part only; the others lie beside it in the same folder.
  EXPECT_EQ(Json::parse(files["Halvane/job/job.json"])["image_path"],
            "\\Halvane\\images\\install.swm");
  EXPECT_FALSE(Json::parse(files["Halvane/job/job.json"]).contains("image_sha256"))
      << "the parts are not the file whose checksum it was";
  // wimlib-imagex applies the parts to the same files as the whole image.
  fs::path parts = out / "Halvane" / "images";
  fs::path from_parts = usb.sandbox.root() / "from-parts",
           from_whole = usb.sandbox.root() / "from-whole";
  // An apply from a split image needs the other parts named through --ref. The pattern
  // install*.swm covers install.swm, install2.swm and install3.swm. Index 1 is the only image in
  // this capture.
  ASSERT_NO_FATAL_FAILURE(
      testing_support::run_imagex(parts, {"apply", "install.swm", "1", from_parts.string(),
                                          "--ref=" + (parts / "install*.swm").string()}));
  ASSERT_NO_FATAL_FAILURE(
      testing_support::run_imagex(images, {"apply", kSku + ".wim", "1", from_whole.string()}));
  for (unsigned i = 0; i < 3; ++i) {
    std::string name = "f" + std::to_string(i);
    EXPECT_EQ(read_file_bytes(from_parts / name), read_file_bytes(from_whole / name)) << name;
  }

  // A solid image whose one run is more than a part may hold cannot be split.
  fs::remove(images / (kSku + ".wim"));
  // --solid packs the three files into one resource of 3.0 MiB, twice the 1.5 MiB limit still in
  // force. The .wim was removed first so that the .esd is the one image left for the SKU.
  ASSERT_NO_FATAL_FAILURE(
      testing_support::capture_wim(images, kSku + ".esd", tree, kPro, {"--solid"}));
  ASSERT_EQ(usb.sandbox.run({"image", "pull", "--sku", kSku}).exit_status, 0);
  // The stick still holds the result of the first write; it is put back to the pattern so the
  // comparison below starts from a disk with no volume on it.
  UsbSandbox::make_stick(usb.disk, usb.size);
  std::string before = read_file_bytes(usb.disk);
  auto solid = usb.write();
  EXPECT_EQ(solid.exit_status, 1);
  EXPECT_TRUE(has(solid.err,
                  "a solid resource of the image (many of its files compressed as "
                  "one, which cannot be divided) takes 3.0 MiB"))
      << solid.err;
  EXPECT_TRUE(read_file_bytes(usb.disk) == before) << "nothing written";
}

// Each case starts from a command that would succeed and spoils one thing about it. The error text
// is matched as well as the exit status, so that a case cannot pass by being refused for some
// other reason.
TEST(UsbWrite, RefusedWithNothingWritten) {
  struct Case {
    const char* why;
    // Changes the arguments (or the disk), a bundle server of its own at hand.
    std::function<void(UsbSandbox&, std::vector<std::string>&, std::optional<BundleServer>&)>
        arrange;
    // A part of the expected message, searched for in standard error.
    const char* error;
  } cases[] = {
      {"a size other than the disk's",
       [](UsbSandbox& u, std::vector<std::string>& args, std::optional<BundleServer>&) {
         // One sector less than the disk: 67108864 - 512 = 67108352. The whole list is replaced,
         // so the bundle's arguments are gone too.
         args = {"usb",   "write", "--disk",          u.id(),
                 "--sku", kSku,    "--confirm-erase", std::to_string(u.size - 512)};
       },
       "it holds 67108864 bytes, not the 67108352 confirmed; list the disks again"},
      {"another disk put in its place after the list",
       [](UsbSandbox& u, std::vector<std::string>& args, std::optional<BundleServer>&) {
         // The serial has to be read before the swap. The new file has the same path and size, so
         // id and confirmed size still match and only the serial can tell the two apart.
         std::string serial = u.listed()["disks"][0]["serial"];
         fs::path other = u.sandbox.root() / "other.img";
         UsbSandbox::make_stick(other, u.size);
         fs::rename(other, u.disk);
         args.insert(args.end(), {"--serial", serial});
       },
       "as listed; list the disks again"},
      {"a disk the list does not offer",
       [](UsbSandbox& u, std::vector<std::string>& args, std::optional<BundleServer>&) {
         // Position 3 is the value of --disk. In the next case position 5 is the value of --sku.
         args[3] = u.sandbox.agent_path_text(u.sandbox.root() / "elsewhere.img");
       },
       "is there (usb list shows the disks)"},
      {"an edition not pulled",
       [](UsbSandbox&, std::vector<std::string>& args, std::optional<BundleServer>&) {
         args[5] = "win10-pro-x64";
       },
       "no image pulled for win10-pro-x64"},
      {"an image whose edition the pull could not confirm: the stick would arm a wipe of it",
       [](UsbSandbox& u, std::vector<std::string>&, std::optional<BundleServer>&) {
         // The pull of these bytes still ends with 0, so the refusal expected here is the write's
         // own.
         write_file_bytes(u.sandbox.data_dir() / "images" / (kSku + ".wim"), "not an image");
         ASSERT_EQ(u.sandbox.run({"image", "pull", "--sku", kSku}).exit_status, 0);
       },
       "refusing to arm the wipe: the pulled image's edition was not confirmed"},
      {"the first part of a split image, recorded as if it had been pulled",
       [](UsbSandbox& u, std::vector<std::string>&, std::optional<BundleServer>&) {
         fs::path images = u.sandbox.data_dir() / "images";
         // The last argument is wimlib's part size in MiB. The first part keeps a readable header,
         // and it is then renamed to stand where the whole image was.
         testing_support::run_imagex(images, {"split", kSku + ".wim", "parts.swm", "1"});
         fs::rename(images / "parts.swm", images / (kSku + ".wim"));
         std::string state = u.sandbox.state_text();
         std::smatch sha;
         // The match holds iterators into `state`, so the text must stay unchanged until the
         // position and length have been read from it.
         ASSERT_TRUE(
             std::regex_search(state, sha, std::regex("\"image_sha256\": \"([0-9a-f]+)\"")));
         // The recorded checksum becomes that of the part, so the file agrees with its record and
         // the refusal has to come from its being one part of several.
         state.replace(static_cast<std::size_t>(sha.position(1)), sha.length(1),
                       Sha256::hex(read_file_bytes(images / (kSku + ".wim"))));
         write_file_bytes(u.sandbox.data_dir() / "job_state.json", state);
       },
       "of a split image (.swm): WinPE cannot apply it without its other parts"},
      {"a bundle without the UEFI loader",
       [](UsbSandbox&, std::vector<std::string>& args, std::optional<BundleServer>& other) {
         // The second server lives in the caller's `other` and not in this lambda, since it must
         // still answer when the command runs.
         auto media = boot_media();
         media.erase("EFI/BOOT/BOOTX64.EFI");
         other.emplace(bundle_of(media));
         auto pe = other->pe_args();
         // Keeps the eight fixed arguments, up to the size after --confirm-erase, and drops those
         // of the first bundle server before adding the new ones.
         args.resize(8);
         args.insert(args.end(), pe.begin(), pe.end());
       },
       "the PE bundle lacks what a USB disk starts from: EFI/BOOT/BOOTX64.EFI"},
  };
  for (auto& c : cases) {
    // A fresh sandbox for each case, because some of them change the image, the state or the disk.
    UsbSandbox usb;
    std::vector<std::string> args{"usb",   "write", "--disk",          usb.id(),
                                  "--sku", kSku,    "--confirm-erase", std::to_string(usb.size)};
    for (const std::string& arg : usb.server->pe_args()) args.push_back(arg);
    std::optional<BundleServer> other;
    c.arrange(usb, args, other);
    // Read after arrange(), which may have put another file at the disk's path; an earlier copy
    // would be compared with the wrong disk.
    std::string before = read_file_bytes(usb.disk);
    auto result = usb.sandbox.run(args);
    EXPECT_EQ(result.exit_status, 1) << c.why;
    EXPECT_TRUE(has(result.err, c.error)) << c.why << ": " << result.err;
    EXPECT_TRUE(read_file_bytes(usb.disk) == before) << c.why << ": nothing written";
  }
}

TEST(UsbWrite, ADiskTooSmallIsRefusedBeforeAnythingIsWritten) {
  {
    // FAT32 needs at least 65525 clusters, which even at 512 bytes each come to almost 32 MiB, so
    // 16 MiB cannot hold such a volume whatever its contents.
    UsbSandbox usb(16 * kMiB);
    std::string before = read_file_bytes(usb.disk);
    auto result = usb.write();
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_TRUE(has(result.err, "error: nothing was written to " + usb.id() +
                                    ": the disk holds 16.0 MiB, too little for a FAT32 volume"))
        << result.err;
    EXPECT_TRUE(read_file_bytes(usb.disk) == before);
  }
  {
    // FAT32 fits, the image does not.
    UsbSandbox usb(40 * kMiB);
    fs::path images = usb.sandbox.data_dir() / "images";
    fs::path tree = usb.sandbox.root() / "tree";
    // Stored without compression, this one file is as large as the entire disk, so the image
    // cannot fit beside the first MiB and the file system's own tables.
    write_file_bytes(tree / "large", testing_support::patterned_bytes(40 * kMiB, 3));
    fs::remove(images / (kSku + ".wim"));
    ASSERT_NO_FATAL_FAILURE(
        testing_support::capture_wim(images, kSku + ".wim", tree, kPro, {"--compress=none"}));
    ASSERT_EQ(usb.sandbox.run({"image", "pull", "--sku", kSku}).exit_status, 0);
    std::string before = read_file_bytes(usb.disk);
    auto result = usb.write();
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_TRUE(has(result.err, "error: nothing was written to " + usb.id() +
                                    ": the disk is too small: its contents need "))
        << "standard error: " << result.err << "\nstandard output: " << result.out;
    EXPECT_TRUE(read_file_bytes(usb.disk) == before);
  }
}

// A real block device: a loop device over an image file, the only one the agent sees.
class LoopDevice {
 public:
  // With an offset the device starts that many bytes into `file`, which is how a single partition
  // is reached. --show prints the name of the device chosen, and the first line of output is kept.
  // If losetup fails, nothing is thrown and device() stays empty, so callers must check it.
  explicit LoopDevice(const fs::path& file, std::uint64_t offset = 0) {
    std::vector<std::string> argv{"/usr/sbin/losetup", "--find", "--show"};
    if (offset > 0) argv.insert(argv.end(), {"--offset", std::to_string(offset)});
    argv.push_back(file.string());
    auto made = run_process(argv, tools_options());
    if (made.exit_status == 0) device_ = made.out.substr(0, made.out.find('\n'));
  }
  // Whatever uses the device has to be finished by now, so declare a mount's guard after the
  // LoopDevice: locals are destroyed in reverse order.
  ~LoopDevice() {
    if (!device_.empty()) run_process({"/usr/sbin/losetup", "--detach", device_}, tools_options());
  }
  const std::string& device() const { return device_; }

 private:
  std::string device_;
};

// A test's disk is judged by the rule every disk is: one that holds the agent's data folder and
// the kit (a loop device mounted there) is never offered for erasing.
TEST(UsbList, ATestDiskHoldingTheDataFolderIsNotOffered) {
  if (under_wine() || geteuid() != 0) GTEST_SKIP() << "loop devices are Linux's, and root's";
  // Declared before the loop device, so the device is detached before the sandbox holding its
  // backing file goes.
  UsbSandbox usb;
  LoopDevice loop(usb.disk);
  if (loop.device().empty()) GTEST_SKIP() << "no loop device to be had here";
  ASSERT_EQ(run_process({"/usr/sbin/mkfs.ext4", "-q", loop.device()}, tools_options()).exit_status,
            0);
  fs::path mounted = usb.sandbox.root() / "mounted";
  fs::create_directories(mounted);
  ASSERT_EQ(
      run_process({"/usr/bin/mount", loop.device(), mounted.string()}, tools_options()).exit_status,
      0);
  // Being declared after `loop`, this unmounts before the device is detached, also when an ASSERT
  // leaves the test early.
  struct Unmount {
    fs::path at;
    ~Unmount() { run_process({"/usr/bin/umount", at.string()}, tools_options()); }
  } unmount{mounted};
  // Set after the constructor's pull, so only the runs from here on look for their data folder on
  // the mounted disk.
  usb.sandbox.env()["XDG_DATA_HOME"] = (mounted / "xdg").string();
  usb.sandbox.env()["PROGRAMDATA"] = (mounted / "programdata").string();
  usb.use_disks({loop.device()});
  Json listed = usb.listed();
  EXPECT_TRUE(listed["disks"].empty()) << listed.dump();
  // The disk must be reported with its reason and not just be absent: an empty "disks" alone would
  // also result if the agent had not seen the device.
  ASSERT_EQ(listed["not_offered"].size(), 1u) << listed.dump();
  EXPECT_EQ(listed["not_offered"][0]["id"], loop.device());
  EXPECT_TRUE(has(listed.dump(), "the agent's data folder is on it")) << listed.dump();
}

TEST(UsbWrite, OnALoopDevice) {
  if (under_wine() || geteuid() != 0) GTEST_SKIP() << "loop devices are Linux's, and root's";
  UsbSandbox usb;
  LoopDevice loop(usb.disk);
  if (loop.device().empty()) GTEST_SKIP() << "no loop device to be had here";
  // From here id(), write() and the reads go to the device; the image file stays behind it as its
  // storage.
  usb.disk = loop.device();
  usb.use_disks({usb.disk});
  Json listed = usb.listed();
  ASSERT_EQ(listed["disks"].size(), 1u);
  EXPECT_EQ(listed["disks"][0]["id"], loop.device());
  EXPECT_EQ(listed["disks"][0]["size"], usb.size);

  // While another program holds the device for itself, it is not written.
  {
    // On a Linux block device O_EXCL without O_CREAT claims the device, and another exclusive open
    // fails as busy until this one is closed. The claim has to be released before the second
    // write, which is expected to succeed.
    int held = ::open(loop.device().c_str(), O_RDONLY | O_EXCL);
    ASSERT_GE(held, 0);
    auto busy = usb.write();
    ::close(held);
    EXPECT_EQ(busy.exit_status, 1);
    EXPECT_TRUE(has(busy.err, "in use")) << busy.err;
  }
  auto result = usb.write();
  ASSERT_EQ(result.exit_status, 0) << result.err << result.out;
  EXPECT_TRUE(has(result.out, "written " + loop.device() + ": 14 files, ")) << result.out;
  // The volume on the device, as fsck.fat and mtools find it.
  {
    // A loop device over the loop device, starting 1 MiB in, shows fsck.fat the volume alone. The
    // block ends before mcopy reads the disk, so this second device is detached by then.
    LoopDevice partition(loop.device(), kMiB);
    ASSERT_FALSE(partition.device().empty());
    auto checked = run_process({"/usr/sbin/fsck.fat", "-n", partition.device()}, tools_options());
    EXPECT_EQ(checked.exit_status, 0) << checked.out << checked.err;
  }
  auto files = files_on(loop.device(), usb.sandbox.root() / "read-back");
  EXPECT_EQ(files["EFI/BOOT/BOOTX64.EFI"], "the UEFI loader");
  EXPECT_EQ(files["Halvane/images/install.wim"],
            read_file_bytes(usb.sandbox.data_dir() / "images" / (kSku + ".wim")));
}

// --- real firmware: the disk written starts in QEMU, under OVMF (UEFI) and SeaBIOS (BIOS) ---

// A stand-in for the boot manager: GRUB's standalone image from Debian, which says it started
// on the serial port and powers the machine off.
std::string uefi_stand_in(const fs::path& work) {
  fs::path config = work / "grub.cfg", loader = work / "BOOTX64.EFI";
  // The marker is printed by the loader itself, so finding it in the log shows the firmware got as
  // far as running this file.
  write_file_bytes(config,
                   "serial --unit=0 --speed=115200\nterminal_output serial\n"
                   "echo TARVIK-UEFI-STARTED\nhalt\n");
  // The configuration is packed into the loader as boot/grub/grub.cfg, and the modules its
  // commands need are loaded from the start, so it depends on no other file on the stick. The
  // empty lists leave out locales, themes and fonts.
  auto made =
      run_process({"/usr/bin/grub-mkstandalone", "-O", "x86_64-efi", "-o", loader.string(),
                   "--modules=serial terminal echo halt",
                   "--locales=", "--themes=", "--fonts=", "boot/grub/grub.cfg=" + config.string()},
                  tools_options());
  EXPECT_EQ(made.exit_status, 0) << made.err;
  return read_file_bytes(loader);
}

// QEMU started on `disk` as a USB stick, under software emulation (what runs everywhere), its
// first serial port in `serial`; ended when this goes.
class Machine {
 public:
  // -nodefaults leaves only the devices named here, and bootindex=0 puts the stick first in the
  // boot order. The machine types differ with the firmware: q35 with OVMF in flash and an xHCI
  // controller, or pc with its built-in BIOS and -usb.
  Machine(const fs::path& disk, const fs::path& serial, bool uefi, const fs::path& work) {
    std::vector<std::string> argv{"/usr/bin/qemu-system-x86_64",
                                  "-machine",
                                  uefi ? "q35,accel=tcg" : "pc,accel=tcg",
                                  "-m",
                                  "256",
                                  "-nodefaults",
                                  "-display",
                                  "none",
                                  "-no-reboot",
                                  "-serial",
                                  "file:" + serial.string()};
    if (uefi) {
      fs::path vars = work / "OVMF_VARS.fd";
      // OVMF writes its variables to this flash, so each machine gets a copy and the installed
      // template stays unchanged. Overwriting lets a second machine use the same work folder.
      fs::copy_file("/usr/share/OVMF/OVMF_VARS_4M.fd", vars, fs::copy_options::overwrite_existing);
      argv.insert(
          argv.end(),
          {"-drive", "if=pflash,format=raw,readonly=on,file=/usr/share/OVMF/OVMF_CODE_4M.fd",
           "-drive", "if=pflash,format=raw,file=" + vars.string(), "-device", "qemu-xhci"});
    } else {
      argv.push_back("-usb");
    }
    // Comes after the branch above because the stick needs a USB controller to attach to.
    argv.insert(argv.end(), {"-drive", "if=none,id=stick,format=raw,file=" + disk.string(),
                             "-device", "usb-storage,drive=stick,bootindex=0"});
    process_.emplace(argv, work);
  }

 private:
  // Optional because the command line is put together in the constructor's body before the process
  // can start.
  std::optional<testing_support::BackgroundProcess> process_;
};

// Waits for `marker` on the serial port: true once it is there, false after two minutes (a
// firmware that starts nothing never says it).
bool said(const fs::path& serial, const std::string& marker) {
  // 1200 checks 100 ms apart make the two minutes. The log may not exist yet on the first ones, so
  // exists() is given an error code and does not throw.
  for (int check = 0; check < 1200; ++check) {
    std::error_code error;
    if (fs::exists(serial, error) && has(read_file_bytes(serial), marker)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

TEST(UsbBoot, UefiFirmwareStartsTheLoaderFromTheStick) {
  if (under_wine()) GTEST_SKIP() << "the disk is the same whichever build wrote it";
  UsbSandbox usb;
  const fs::path& work = usb.sandbox.root();
  auto media = boot_media();
  // Takes the place of the plain text in boot_media(), which no firmware could run. The new bundle
  // has to be served before write(), which passes that server's arguments to the agent.
  media["EFI/BOOT/BOOTX64.EFI"] = uefi_stand_in(work);
  usb.serve(media);
  auto result = usb.write();
  ASSERT_EQ(result.exit_status, 0) << result.err;
  // Must stay in scope while said() polls, since its destruction ends QEMU.
  Machine machine(usb.disk, work / "serial.log", true, work);
  EXPECT_TRUE(said(work / "serial.log", "TARVIK-UEFI-STARTED"))
      << read_file_bytes(work / "serial.log");
}

TEST(UsbBoot, BiosStartsThePartitionsBootRecord) {
  if (under_wine()) GTEST_SKIP() << "the disk is the same whichever build wrote it";
  UsbSandbox usb;
  const fs::path& work = usb.sandbox.root();
  auto result = usb.write();
  ASSERT_EQ(result.exit_status, 0) << result.err;
  // The MBR's code finds the active partition and starts its boot record, whose code says the
  // disk starts through UEFI.
  {
    // The block ends this machine before the disk is changed for the next one. The logs have
    // different names, so text from the first run cannot answer for the second.
    Machine machine(usb.disk, work / "bios.log", false, work);
    EXPECT_TRUE(said(work / "bios.log", "Tarvik USB: this disk starts through UEFI only."))
        << read_file_bytes(work / "bios.log");
  }
  // Without an active partition the MBR's own code says so.
  {
    std::string disk = read_file_bytes(usb.disk);
    // Clears the active flag, 0x80, of the first partition entry. The rest of the disk is as
    // before, so a different message on the serial port can only come from that byte.
    disk[446] = '\0';
    write_file_bytes(usb.disk, disk);
    Machine machine(usb.disk, work / "inactive.log", false, work);
    EXPECT_TRUE(said(work / "inactive.log", "No active partition on this disk."))
        << read_file_bytes(work / "inactive.log");
  }
}

}  // namespace usb_write_tests
