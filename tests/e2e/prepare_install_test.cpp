// prepare and install, run as a real process with recording stand-ins for powershell and
// shutdown first on the search path.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <thread>

#include "common/sha256.hpp"
#include "support/agent_sandbox.hpp"
#include "support/bundle_server.hpp"
#include "support/loopback_server.hpp"
#include "support/wim_images.hpp"
#include "support/zip_writer.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::BundleServer;
using testing_support::has;
using testing_support::LoopbackServer;
using testing_support::read_file_bytes;
using testing_support::Sandbox;
using testing_support::write_file_bytes;

// Runs the agent's prepare and install commands and compares their exit status, output, state file
// and the kit folder they fill. Each case starts from a fresh sandbox, arranges files, environment
// variables or stub exit codes in it, and then runs the agent. Prepare needs a pulled image and a
// PE source, which comes either from the working directory or from a bundle served over loopback
// HTTP. Install needs the phase that prepare leaves behind, so its tests either run prepare first
// or write the job state directly.
const char* kPrepared = "prepared — ready for install (reboot into WinPE)\n";
// Both output streams of the script are shown even when it succeeds, standard output first, each
// followed by a blank line.
const char* kScriptOk = "Apply-BootOnce.ps1 ok\nstub powershell out\n\nstub powershell err\n\n";

using testing_support::under_wine;

// The stub's record holds one argument per line, so comparing with this text checks the order of
// the arguments and that each path arrives as a single argument. The script runs from its copy in
// the kit's job folder, not from the payload folder it came in.
std::string powershell_args(const Sandbox& sandbox) {
  return "-NoProfile\n-ExecutionPolicy\nBypass\n-File\n" +
         sandbox.kit_path_text({"job", "Apply-BootOnce.ps1"}) + "\n-KitRoot\n" +
         sandbox.kit_path_text({}) + "\n";
}

// An image (a placeholder) pulled, and a PE source with its script under the working directory.
void pull_placeholder(const Sandbox& sandbox, const std::string& sku) {
  // A failed ASSERT in a helper returns from the helper alone: the calling test is marked as
  // failed but goes on. The pull leaves the phase at image_ready and a file named after the SKU in
  // the data directory's images folder.
  ASSERT_EQ(sandbox.run({"image", "pull", "--sku", sku}).exit_status, 0);
  // With no --pe-url given, prepare takes its PE source from this pe folder. It holds no boot.wim
  // or boot.sdi, so prepare fills those in with placeholders.
  write_file_bytes(sandbox.work_dir() / "pe" / "payload" / "Apply-BootOnce.ps1", "# boot once\n");
}

// What a wipe may be armed for: an image that holds the edition pulled (Home at index 1, Pro at
// 2), and a developer's PE folder with real boot files under the working directory.
const std::string kStagedSku = "win11-pro-x64";
void stage_real_files(const Sandbox& sandbox) {
  ASSERT_NO_FATAL_FAILURE(
      testing_support::make_wim(sandbox.data_dir() / "images", kStagedSku + ".wim",
                                {{"Windows 11 Home", "Core"}, {"Windows 11 Pro", "Professional"}}));
  ASSERT_EQ(sandbox.run({"image", "pull", "--sku", kStagedSku}).exit_status, 0);
  fs::path pe = sandbox.work_dir() / "pe";
  write_file_bytes(pe / "payload" / "Apply-BootOnce.ps1", "# boot once\n");
  write_file_bytes(pe / "sources" / "boot.wim", testing_support::boot_wim_bytes(1 << 20));
  write_file_bytes(pe / "boot.sdi", "sdi");
}

// A PE bundle as the ADK host would make it, with a boot.wim of `boot_wim_size` bytes.
std::string bundle(std::size_t boot_wim_size) {
  return testing_support::ZipWriter::stored(
      {{"sources/", ""},
       {"sources/boot.wim", testing_support::boot_wim_bytes(boot_wim_size)},
       {"boot.sdi", "sdi"},
       {"payload/Apply-BootOnce.ps1", "# boot once\n"},
       {"unattend/autounattend.xml", "<unattend/>"},
       {"../outside.txt", "must not be written"},
       {"payload/NUL", "a device on Windows"},
       {"payload/aux.ps1", "a device on Windows"}});
}

TEST(Prepare, WithoutAnImageRecordsTheFailure) {
  Sandbox sandbox;
  auto result = sandbox.run({"prepare"});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.err, "error: no image_sku in job state\n");
  std::string state = sandbox.state_text();
  // The state file gets a longer text than standard error: the error names the missing field,
  // while the state tells the user which command to run first. The same text goes into both
  // message and last_error.
  const std::string message = "prepare requires image first (agent image pull --sku ...)";
  EXPECT_TRUE(has(state, "\"phase\": \"failed\",\n  \"message\": \"" + message + "\"")) << state;
  EXPECT_TRUE(has(state, "\"last_error\": \"" + message + "\"")) << state;
  EXPECT_EQ(sandbox.stub_args("powershell"), "(not run)");
}

// Placeholders for a PE that cannot boot helped no one: the user is told where a bundle comes
// from, and nothing is staged.
TEST(Prepare, WithNoPeSourceSaysWhereOneComesFrom) {
  // Pulls the image directly instead of through pull_placeholder, because that helper would also
  // create the pe folder whose absence is tested here.
  Sandbox sandbox;
  ASSERT_EQ(sandbox.run({"image", "pull", "--sku", "pro"}).exit_status, 0);
  auto result = sandbox.run({"prepare"});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.err,
            "error: no PE bundle to stage: pass --pe-url with the bundle's address (the client "
            "takes it from \"pe\" in its catalog), or put the bundle's pe folder (holding "
            "payload) in the folder prepare runs in\n");
  // Neither the job file nor a placeholder boot.wim may appear: the missing source has to be
  // noticed before anything is written for the boot.
  EXPECT_FALSE(fs::exists(sandbox.kit_root() / "job" / "job.json"));
  EXPECT_FALSE(fs::exists(sandbox.kit_root() / "pe" / "sources" / "boot.wim"));
  EXPECT_EQ(sandbox.stub_args("powershell"), "(not run)");
}

TEST(Prepare, StagesALocalBundleWithPlaceholders) {
  for (const char* layout : {"pe", "../pe"}) {
    SCOPED_TRACE(layout);
    Sandbox sandbox;
    pull_placeholder(sandbox, "pro");
    write_file_bytes(sandbox.work_dir() / "pe" / "manifest.json", "{}");
    if (std::string(layout) == "../pe") {
      // The agent runs one directory below the one holding pe.
      fs::rename(sandbox.work_dir() / "pe", sandbox.work_dir() / "pe-moved");
      fs::create_directories(sandbox.work_dir() / "below");
      sandbox.set_work_dir(sandbox.work_dir() / "below");
      fs::rename(sandbox.work_dir() / ".." / "pe-moved", sandbox.work_dir() / ".." / "pe");
    }
    auto result = sandbox.run({"prepare"});
    ASSERT_EQ(result.exit_status, 0) << result.err;
    std::string boot_wim = sandbox.kit_path_text({"pe", "sources", "boot.wim"});
    EXPECT_EQ(result.err, "warning: " + boot_wim +
                              " looks too small (52 bytes) — replace with ADK-built WinPE "
                              "(vessa-pe.zip)\n");
    EXPECT_EQ(result.out,
              "dev placeholders allowed; production must pass --pe-url with real zip\n"
              "pe staged at " +
                  sandbox.kit_path_text({"pe"}) +
                  "\n"
                  "image linked into the kit (same volume, no second copy) at " +
                  sandbox.kit_path_text({"images", "pro.wim"}) +
                  "\n"
                  "job written " +
                  sandbox.kit_path_text({"job", "job.json"}) + "\n" + kScriptOk + kPrepared);
    fs::path kit = sandbox.kit_root();
    EXPECT_EQ(fs::file_size(kit / "pe" / "sources" / "boot.wim"), 52u);
    EXPECT_EQ(read_file_bytes(kit / "pe" / "boot.sdi"), "PLACEHOLDER_BOOT_SDI\n");
    EXPECT_EQ(read_file_bytes(kit / "pe" / "manifest.json"), "{}");
    EXPECT_EQ(read_file_bytes(kit / "job" / "Apply-BootOnce.ps1"), "# boot once\n");
    EXPECT_TRUE(fs::is_directory(kit / "logs"));
    EXPECT_EQ(sandbox.stub_args("powershell"), powershell_args(sandbox));
    EXPECT_TRUE(has(sandbox.state_text(), "\"phase\": \"prepared\"")) << sandbox.state_text();
  }
}

TEST(Prepare, JobFileCarriesTheJobAndStaysPrivate) {
  Sandbox sandbox;
  pull_placeholder(sandbox, "pro");
  // The device id is read before prepare runs, so the job file is compared with a value it did not
  // supply itself.
  auto config = read_file_bytes(
      sandbox.run({"status"}).exit_status == 0 ? sandbox.data_dir() / "config.json" : "");
  std::smatch id;
  ASSERT_TRUE(std::regex_search(config, id, std::regex("\"device_id\": \"([^\"]+)\"")));
  ASSERT_EQ(sandbox.run({"prepare"}).exit_status, 0);

  std::string job = read_file_bytes(sandbox.kit_root() / "job" / "job.json");
  // Doubles each backslash, as JSON writes them; in the replacement text a backslash has no
  // special meaning. A Windows path a\b.wim becomes a\\b.wim, and a path with forward slashes is
  // unchanged.
  std::string image = std::regex_replace(sandbox.kit_path_text({"images", "pro.wim"}),
                                         std::regex(R"(\\)"), R"(\\)");
  // The path is escaped a second time, for the regular expression: a\\b.wim becomes a\\\\b\.wim,
  // so that backslashes and dots match literally. Apart from created_at, which must end in the UTC
  // offset, every value is fixed. The order code and the token are null because this sandbox never
  // registered.
  std::regex expected(
      "\\{\n  \"order_code\": null,\n  \"device_id\": \"" + id[1].str() +
      "\",\n  \"device_token\": null,\n  \"image_sku\": \"pro\",\n  \"image_path\": \"" +
      std::regex_replace(image, std::regex(R"([\\.])"), R"(\$&)") +
      "\",\n  \"image_index\": 1,\n  \"firmware\": \"uefi\",\n  \"confirm_wipe\": false,\n"
      "  \"console_url\": \"http://127.0.0.1:8787\",\n  \"created_at\": \"[^\"]+\\+00:00\"\n\\}");
  // regex_match has to consume the whole text, so an extra key, a different key order or a
  // trailing newline fails the test.
  EXPECT_TRUE(std::regex_match(job, expected)) << job;
  if (!under_wine()) {
    struct stat info {};
    ASSERT_EQ(stat((sandbox.kit_root() / "job" / "job.json").c_str(), &info), 0);
    // The mask drops the file type bits: a regular file's mode 0100600 becomes 0600, readable and
    // writable by its owner alone. The folder needs 0700, since its owner must also be able to
    // enter it.
    EXPECT_EQ(info.st_mode & 0777, 0600);
    ASSERT_EQ(stat((sandbox.kit_root() / "job").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700);
  }
}

TEST(Prepare, FirmwareAndDefaultImageUrlFromTheEnvironment) {
  struct Case {
    std::optional<std::string> firmware, image_url;
    const char* expect_firmware;
    std::optional<std::string> expect_url;
  } cases[] = {
      {"LEGACY", std::nullopt, "mbr", std::nullopt},
      {"Legacy", " https://cdn.example/win11.wim\t", "mbr", "https://cdn.example/win11.wim"},
      {"legacy ", "   ", "mbr", std::nullopt},
      {"UEFI", std::nullopt, "uefi", std::nullopt},
  };
  for (const auto& c : cases) {
    Sandbox sandbox;
    pull_placeholder(sandbox, "pro");
    if (c.firmware) sandbox.env()["FIRMWARE_TYPE"] = *c.firmware;
    if (c.image_url) sandbox.env()["DEFAULT_IMAGE_URL"] = *c.image_url;
    ASSERT_EQ(sandbox.run({"prepare"}).exit_status, 0);
    std::string job = read_file_bytes(sandbox.kit_root() / "job" / "job.json");
    EXPECT_TRUE(has(job, "\"firmware\": \"" + std::string(c.expect_firmware) + "\"")) << job;
    EXPECT_EQ(has(job, "\"image_url\""), c.expect_url.has_value()) << job;
    if (c.expect_url) {
      EXPECT_TRUE(has(job, "\"image_url\": \"" + *c.expect_url + "\",\n  \"image_index\"")) << job;
    }
  }
}

// An edition this computer cannot run is refused before anything is backed up or staged; one
// it runs with a caveat is staged with a warning.
TEST(Prepare, TheMachineMustBeAbleToRunTheEdition) {
  struct Case {
    const char* why;
    const char* sku;
    std::map<std::string, std::string> facts;
    int exit_status;
    std::string said;  // on standard error when refused, else the first line of the output
  } cases[] = {
      {"Windows 11 on BIOS",
       "win11-pro-x64",
       {{"FIRMWARE_TYPE", "Legacy"}},
       1,
       "error: this computer cannot run Windows 11 Pro: Windows 11 needs UEFI firmware; this "
       "computer boots BIOS\n"},
      {"a 64-bit system on a 32-bit processor, and Windows 11 on BIOS",
       "win11-home-x64",
       {{"FIRMWARE_TYPE", "legacy"}, {"CORVANE_CPU_64BIT", "0"}},
       1,
       "error: this computer cannot run Windows 11 Home: this processor cannot run a 64-bit "
       "system; Windows 11 needs UEFI firmware; this computer boots BIOS\n"},
      {"Windows 11 on BIOS, spelled so (once taken for UEFI)",
       "win11-pro-x64",
       {{"FIRMWARE_TYPE", "BIOS "}},
       1,
       "error: this computer cannot run Windows 11 Pro: Windows 11 needs UEFI firmware; this "
       "computer boots BIOS\n"},
      {"a firmware nobody can read is no UEFI",
       "win11-pro-x64",
       {{"FIRMWARE_TYPE", "Unknown"}},
       1,
       "error: FIRMWARE_TYPE is Unknown: say uefi (or efi) or bios (or legacy, mbr)\n"},
      {"a 32-bit system on UEFI",
       "win10-home-x86",
       {},
       1,
       "error: this computer cannot run Windows 10 Home: a 32-bit system cannot boot from this "
       "computer's UEFI firmware\n"},
      {"Windows 11 without TPM 2.0: a warning",
       "win11-pro-x64",
       {{"CORVANE_TPM_VERSION", "1"}},
       0,
       "warning: no TPM 2.0: Windows 11 asks for one\n"},
      {"Windows 7 on UEFI: a warning",
       "win7-ult-x64",
       {},
       0,
       "warning: Windows 7 boots on UEFI firmware only with its compatibility support (CSM) on\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    Sandbox sandbox;
    pull_placeholder(sandbox, c.sku);
    for (const auto& [name, value] : c.facts) sandbox.env()[name] = value;
    // What an earlier prepare and install armed goes first: a refused prepare arms nothing.
    write_file_bytes(sandbox.kit_root() / "job" / "job.json", "{\"confirm_wipe\": true}");
    auto result = sandbox.run({"prepare"});
    EXPECT_EQ(result.exit_status, c.exit_status) << result.err;
    if (c.exit_status != 0) {
      EXPECT_TRUE(result.err.ends_with(c.said)) << result.err;
      EXPECT_FALSE(fs::exists(sandbox.kit_root() / "job" / "job.json"));
      EXPECT_FALSE(fs::exists(sandbox.kit_root() / "pe" / "payload"));
      EXPECT_TRUE(has(sandbox.state_text(), "\"phase\": \"failed\"")) << sandbox.state_text();
    } else {
      EXPECT_TRUE(result.err.starts_with(c.said)) << "warnings on standard error: " << result.err;
    }
  }
}

// The rules judge the image itself: its architecture and version decide, whatever the SKU is
// called (a catalog or a console may name any), so a name cannot get Windows 11 staged on BIOS.
TEST(Prepare, TheImageItselfIsJudgedWhateverItsSku) {
  {
    Sandbox sandbox;
    ASSERT_NO_FATAL_FAILURE(testing_support::make_wim(
        sandbox.data_dir() / "images", "shop-special.wim", {{"Windows 11 Pro", "Professional"}}));
    auto pulled =
        sandbox.run({"image", "pull", "--sku", "shop-special", "--edition-id", "Professional"});
    ASSERT_EQ(pulled.exit_status, 0) << pulled.err;
    write_file_bytes(sandbox.work_dir() / "pe" / "payload" / "Apply-BootOnce.ps1", "# boot\n");
    sandbox.env()["FIRMWARE_TYPE"] = "Legacy";
    auto result = sandbox.run({"prepare"});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_TRUE(
        result.err.ends_with("error: this computer cannot run Windows 11 Pro: Windows 11 "
                             "needs UEFI firmware; this computer boots BIOS\n"))
        << result.err;
    EXPECT_FALSE(fs::exists(sandbox.kit_root() / "job" / "job.json"));
  }
  // A SKU nobody built in whose image cannot be read: staged for a dry run, never armed.
  Sandbox sandbox;
  write_file_bytes(sandbox.data_dir() / "images" / "shop-special.wim", "not an image");
  ASSERT_EQ(sandbox.run({"image", "pull", "--sku", "shop-special", "--edition-id", "Professional"})
                .exit_status,
            0);
  fs::path pe = sandbox.work_dir() / "pe";
  write_file_bytes(pe / "payload" / "Apply-BootOnce.ps1", "# boot once\n");
  write_file_bytes(pe / "sources" / "boot.wim", testing_support::boot_wim_bytes(1 << 20));
  write_file_bytes(pe / "boot.sdi", "sdi");
  ASSERT_EQ(sandbox.run({"prepare"}).exit_status, 0);
  auto armed = sandbox.run({"install", "--confirm-wipe"});
  EXPECT_EQ(armed.exit_status, 1);
  EXPECT_TRUE(
      armed.err.starts_with("error: refusing to arm the wipe: the staged image's edition "
                            "was not confirmed"))
      << armed.err;
}

// One part of a split image cannot install: prepare refuses it before it backs up or stages
// anything.
TEST(Prepare, RefusesThePartOfASplitImage) {
  Sandbox sandbox;
  ASSERT_NO_FATAL_FAILURE(stage_real_files(sandbox));
  fs::path images = sandbox.data_dir() / "images";
  testing_support::run_imagex(images, {"split", kStagedSku + ".wim", "parts.swm", "1"});
  fs::rename(images / "parts.swm", images / (kStagedSku + ".wim"));
  auto result = sandbox.run({"prepare"});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_TRUE(has(result.err, ": part 1 of ")) << result.err;
  EXPECT_TRUE(
      result.err.ends_with(" of a split image (.swm): WinPE cannot apply it without its "
                           "other parts; use the whole image (.wim or .esd)\n"))
      << result.err;
  EXPECT_FALSE(fs::exists(sandbox.kit_root() / "job" / "job.json"));
  EXPECT_FALSE(fs::exists(sandbox.kit_root() / "images" / (kStagedSku + ".wim")));
}

TEST(Prepare, MissingImageGetsAPlaceholderInTheKit) {
  Sandbox sandbox;
  pull_placeholder(sandbox, "pro");
  fs::remove(sandbox.data_dir() / "images" / "pro.wim");
  auto result = sandbox.run({"prepare"});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_TRUE(has(result.err, "warning: source image missing, wrote placeholder " +
                                  sandbox.kit_path_text({"images", "pro.wim"}) + "\n"));
  EXPECT_EQ(read_file_bytes(sandbox.kit_root() / "images" / "pro.wim"),
            "placeholder for pro — replace with real install.wim\n");
}

// What the client runs: only real files, and no pe folder of the working directory (which may
// be a Downloads folder, where anything could have been put).
TEST(Prepare, InProductionOnlyRealFilesAreStaged) {
  {
    Sandbox sandbox;
    ASSERT_NO_FATAL_FAILURE(stage_real_files(sandbox));
    auto result = sandbox.run({"prepare", "--production"});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err,
              "error: no PE bundle to stage: pass --pe-url with the bundle's address "
              "(the client takes it from \"pe\" in its catalog)\n");
    EXPECT_FALSE(fs::exists(sandbox.kit_root() / "job" / "job.json"));
    EXPECT_EQ(sandbox.stub_args("powershell"), "(not run)");
    // Real boot files that an earlier staging left are kept.
    ASSERT_EQ(sandbox.run({"prepare"}).exit_status, 0);
    fs::remove_all(sandbox.work_dir() / "pe");
    auto again = sandbox.run({"prepare", "--production"});
    EXPECT_EQ(again.exit_status, 0) << again.err;
  }
  {
    Sandbox sandbox;
    ASSERT_NO_FATAL_FAILURE(stage_real_files(sandbox));
    BundleServer server(bundle(1 << 20));
    fs::remove(sandbox.data_dir() / "images" / (kStagedSku + ".wim"));
    std::vector<std::string> args = server.prepare_args();
    args.push_back("--production");
    auto result = sandbox.run(args);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, "error: the image pulled for " + kStagedSku + " is missing: " +
                              sandbox.data_path_text({"images", kStagedSku + ".wim"}) + "\n");
    EXPECT_FALSE(fs::exists(sandbox.kit_root() / "job" / "job.json"));
  }
}

// The image is needed in the kit root too: on the data folder's volume it is the same file
// under a second name, not a second copy of gigabytes; on another volume, a copy.
TEST(Prepare, TheImageIsLinkedOnOneVolumeAndCopiedAcrossTwo) {
  {
    Sandbox sandbox;
    ASSERT_NO_FATAL_FAILURE(stage_real_files(sandbox));
    // What a copy stopped minutes ago left beside the kit's image goes; one being written now
    // (by another run) stays.
    fs::path images = sandbox.kit_root() / "images";
    fs::path stale = images / (kStagedSku + ".wim.0123456789abcdef.tmp");
    fs::path fresh = images / (kStagedSku + ".wim.fedcba9876543210.tmp");
    write_file_bytes(stale, std::string(1 << 20, 's'));
    write_file_bytes(fresh, "being written");
    fs::last_write_time(stale, fs::file_time_type::clock::now() - std::chrono::minutes(5));
    auto result = sandbox.run({"prepare"});
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(fresh));
    ASSERT_EQ(result.exit_status, 0) << result.err;
    EXPECT_TRUE(has(result.out, "image linked into the kit (same volume, no second copy) at " +
                                    sandbox.kit_path_text({"images", kStagedSku + ".wim"})))
        << result.out;
    fs::path pulled = sandbox.data_dir() / "images" / (kStagedSku + ".wim");
    fs::path staged = sandbox.kit_root() / "images" / (kStagedSku + ".wim");
    EXPECT_TRUE(fs::equivalent(pulled, staged)) << "one file, two names";
    // A later pull moves its download over the data folder's name only, as pulls do: the
    // staged image stays what it was.
    std::string before = read_file_bytes(staged);
    write_file_bytes(sandbox.root() / "next.wim", "another pull's bytes");
    fs::rename(sandbox.root() / "next.wim", pulled);
    EXPECT_TRUE(read_file_bytes(staged) == before);
  }
  if (under_wine() || geteuid() != 0) {
    GTEST_SKIP() << "another volume is a file system of its own, mounted: root, natively";
  }
  Sandbox sandbox;
  ASSERT_NO_FATAL_FAILURE(stage_real_files(sandbox));
  fs::path kit = sandbox.kit_root();
  fs::create_directories(kit);
  ASSERT_EQ(std::system(("mount -t tmpfs -o size=64m tmpfs '" + kit.string() + "'").c_str()), 0);
  struct Unmount {
    fs::path at;
    ~Unmount() { (void)std::system(("umount '" + at.string() + "'").c_str()); }
  } unmount{kit};
  auto result = sandbox.run({"prepare"});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_TRUE(
      has(result.out, "image copied to " + sandbox.kit_path_text({"images", kStagedSku + ".wim"})))
      << result.out;
  EXPECT_FALSE(fs::equivalent(sandbox.data_dir() / "images" / (kStagedSku + ".wim"),
                              kit / "images" / (kStagedSku + ".wim")));
}

TEST(Prepare, DownloadedBundleMustHaveARealBootWim) {
  LoopbackServer server;
  // The two sizes lie on either side of the limit: 500000 bytes are refused and 1000000 are
  // accepted.
  const std::string small = bundle(500000), exact = bundle(1000000);
  for (auto [path, body] : {std::pair{"/small.zip", &small}, std::pair{"/exact.zip", &exact}}) {
    // The pointer is captured by value because the loop variable ends with each pass, while the
    // strings it points to last for the whole test.
    server.http().Get(path, [body](const httplib::Request&, httplib::Response& response) {
      response.set_content(*body, "application/zip");
    });
  }
  server.start();
  {
    // Each bundle gets a sandbox of its own, so the second run can't pass on files left by the
    // first.
    Sandbox sandbox;
    pull_placeholder(sandbox, "pro");
    auto result = sandbox.run(
        {"prepare", "--pe-url", server.url("/small.zip"), "--pe-sha256", Sha256::hex(small)});
    EXPECT_EQ(result.exit_status, 1);
    // The output stops after the download line: the size check fails before "pe staged at" is
    // printed.
    EXPECT_EQ(result.out, "downloading PE bundle: " + server.url("/small.zip") + "\n");
    EXPECT_EQ(
        result.err,
        "error: " + sandbox.kit_path_text({"pe", "sources", "boot.wim"}) +
            " looks too small (500000 bytes) — replace with ADK-built WinPE (vessa-pe.zip)\n");
    // A failure at this stage leaves the phase at preparing, unlike a missing image or an
    // unsuitable machine, which set it to failed.
    EXPECT_TRUE(has(sandbox.state_text(),
                    "\"phase\": \"preparing\",\n  \"message\": \"preparing WinPE for pro\""));
  }
  {
    Sandbox sandbox;
    pull_placeholder(sandbox, "pro");
    auto result = sandbox.run(
        {"prepare", "--pe-url", server.url("/exact.zip"), "--pe-sha256", Sha256::hex(exact)});
    ASSERT_EQ(result.exit_status, 0) << result.err;
    EXPECT_TRUE(result.out.starts_with("downloading PE bundle: " + server.url("/exact.zip") +
                                       "\npe staged at "))
        << result.out;
    fs::path kit = sandbox.kit_root();
    EXPECT_EQ(fs::file_size(kit / "pe" / "sources" / "boot.wim"), 1000000u);
    // The answer file is unpacked under unattend and then copied into the job folder, next to the
    // script.
    EXPECT_EQ(read_file_bytes(kit / "job" / "autounattend.xml"), "<unattend/>");
    EXPECT_TRUE(fs::exists(kit / "pe-download.zip"));
    // This is where "../outside.txt" would land if it were resolved from the kit's pe folder.
    EXPECT_FALSE(fs::exists(kit / "outside.txt"));
    EXPECT_FALSE(fs::exists(kit / "pe" / "payload" / "aux.ps1"));
    std::string log = sandbox.log_text();
    EXPECT_TRUE(has(log, "] PE bundle sha256 verified " + Sha256::hex(exact) + "\n"));
    // Each skipped name is logged exactly as the archive spells it, and prepare still succeeds.
    // For NUL the log is the evidence used, with no check of the path itself.
    for (const char* name : {"../outside.txt", "payload/NUL", "payload/aux.ps1"}) {
      EXPECT_TRUE(has(log, std::string("] PE bundle entry skipped (unsafe name): ") + name + "\n"))
          << name;
    }
  }
}

// Two central-directory entries on one local header would unpack the same bytes twice, as
// often as a hostile bundle repeats them.
// Two entries that Windows takes for one file would overwrite each other without a word: such
// a bundle is refused, naming both, and nothing of it is staged. Elsewhere they are two files,
// and so is an exact repeat refused everywhere.
TEST(Prepare, ABundleWhoseNamesAreOneFileIsRefused) {
  struct Case {
    const char* why;
    const char* second;
    bool refused;
  } cases[] = {
      {"the same name again", "payload/привет.txt", true},
      {"another case, in another script", "payload/ПРИВЕТ.txt", under_wine()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    testing_support::ZipWriter writer;
    writer.add_stored("sources/boot.wim", testing_support::boot_wim_bytes(1 << 20));
    writer.add_stored("boot.sdi", "sdi");
    writer.add_stored("payload/Apply-BootOnce.ps1", "# boot once\n");
    writer.add_stored("payload/привет.txt", "first");
    writer.add_stored(c.second, "second");
    BundleServer server(writer.bytes());
    Sandbox sandbox;
    pull_placeholder(sandbox, "pro");
    auto result = sandbox.run(server.prepare_args());
    if (!c.refused) {
      EXPECT_EQ(result.exit_status, 0) << result.err;
      continue;
    }
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_TRUE(has(result.err, "the archive holds both payload/привет.txt and " +
                                    std::string(c.second) + ", one file on this system\n"))
        << result.err;
    EXPECT_TRUE(!fs::exists(sandbox.kit_root() / "pe") || fs::is_empty(sandbox.kit_root() / "pe"));
  }
}

// Two central-directory entries on one local header would unpack the same bytes twice, as
// often as a hostile bundle repeats them.
TEST(Prepare, ABundleWhoseEntriesShareBytesIsRefused) {
  testing_support::ZipWriter writer;
  writer.add_stored("sources/boot.wim", std::string(1000000, 'w'));
  writer.add_stored("boot.sdi", std::string(1000000, 's'));
  std::string overlapping = writer.bytes();
  // These four bytes begin each entry of a zip's central directory. The first match is the
  // boot.wim entry; searching again from 4 bytes further on finds the one for boot.sdi. The
  // contents are runs of w and s, so they can't match by accident.
  std::size_t central = overlapping.find(std::string("PK\x01\x02", 4));
  central = overlapping.find(std::string("PK\x01\x02", 4), central + 4);
  // Bytes 42 to 45 of a central entry hold the offset of its local header. Zeroing them points
  // boot.sdi at offset 0, where boot.wim's local header stands, so both entries claim the same
  // bytes.
  for (int i = 0; i < 4; ++i) overlapping[central + 42 + i] = 0;
  BundleServer server(overlapping);
  Sandbox sandbox;
  pull_placeholder(sandbox, "pro");
  auto result = sandbox.run(server.prepare_args());
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.err,
            "error: open " + sandbox.kit_path_text({"pe-download.zip"}) +
                ": damaged zip archive: entries sources/boot.wim and boot.sdi overlap\n");
  // The overlap is found from the entry list before extraction, so not even the first entry has
  // been written.
  EXPECT_TRUE(fs::is_empty(sandbox.kit_root() / "pe"));
}

TEST(Prepare, FailingBootScriptFailsWithItsOutput) {
  Sandbox sandbox;
  pull_placeholder(sandbox, "pro");
  sandbox.set_stub_exit("powershell", 3);
  auto result = sandbox.run({"prepare"});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_TRUE(result.err.ends_with(
      "\nerror: Apply-BootOnce.ps1 failed:\nstub powershell out\n\nstub powershell err\n\n"))
      << result.err;
  EXPECT_TRUE(has(sandbox.state_text(), "\"phase\": \"preparing\""));
}

// A disk that fills up during the extraction: a clear error, and nothing of this run left in
// the kit's PE directory to keep the disk full.
TEST(Prepare, AFullDiskDuringExtractionLeavesNoHalfBundle) {
  // The two small entries come ahead of boot.wim, so files are already unpacked when the large one
  // fails, and the cleanup has to remove those as well as the partial boot.wim.
  testing_support::ZipWriter writer;
  writer.add_stored("payload/Apply-BootOnce.ps1", "# boot once\n");
  writer.add_stored("boot.sdi", "sdi");
  // A million equal bytes compress to a tiny fraction of their size, which lets the download stay
  // under a limit that the unpacked file exceeds.
  writer.add_xz("sources/boot.wim", std::string(1000000, 'w'));
  BundleServer server(writer.bytes());
  Sandbox sandbox;
  pull_placeholder(sandbox, "pro");
  sandbox.file_size_limit = 500000;  // the archive fits, the unpacked boot.wim does not
  auto result = sandbox.run(server.prepare_args());
  EXPECT_EQ(result.exit_status, 1);
  // The text ends at the colon because the system's own words for the failure follow and may
  // differ between platforms.
  EXPECT_TRUE(result.err.starts_with("error: entry sources/boot.wim (XZ): write " +
                                     sandbox.kit_path_text({"pe", "sources", "boot.wim"}) + ": "))
      << result.err;
  EXPECT_TRUE(fs::is_empty(sandbox.kit_root() / "pe"));
  EXPECT_TRUE(has(sandbox.state_text(), "\"phase\": \"preparing\""));
}

// The kit root is machine-wide: links planted there by another user must never carry the bundle,
// the image or the script somewhere else.
TEST(Prepare, NeverWritesThroughLinksPlantedInTheKit) {
  // Large enough to pass the boot.wim size check, so the run reaches the image copy and the
  // script, the later places where a link is waiting.
  BundleServer server(bundle(1000000));
  Sandbox sandbox;
  pull_placeholder(sandbox, "pro");
  fs::path outside = sandbox.root() / "outside";
  fs::path kit = sandbox.kit_root();
  fs::create_directories(outside / "elsewhere");
  fs::create_directories(kit / "job");
  // The two files have known contents and the linked folder starts out empty, so a write that
  // followed any of the three links would show up afterwards.
  for (const char* victim : {"zip", "script"}) write_file_bytes(outside / victim, "untouched");
  fs::create_symlink(outside / "zip", kit / "pe-download.zip");
  fs::create_symlink(outside / "script", kit / "job" / "Apply-BootOnce.ps1");
  fs::create_directory_symlink(outside / "elsewhere", kit / "images");

  auto result = sandbox.run(server.prepare_args());
  if (under_wine()) {
    // Windows refuses a kit folder that is a link: removing one safely is not in its reach.
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, "error: create " + sandbox.kit_path_text({"images"}) +
                              ": a junction or link is there, which is not followed; remove it\n");
    EXPECT_TRUE(fs::is_empty(outside / "elsewhere"));
    fs::remove(kit / "images");
    // With the folder link gone the run is repeated, so the two file links are tested on Windows
    // too.
    result = sandbox.run(server.prepare_args());
  }
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(read_file_bytes(outside / "zip"), "untouched");
  EXPECT_EQ(read_file_bytes(outside / "script"), "untouched");
  EXPECT_TRUE(fs::is_empty(outside / "elsewhere"));
  // symlink_status looks at the path itself. A plain status check would follow a link and report
  // its target as a regular file, hiding that the link is still there.
  for (fs::path replaced : {kit / "pe-download.zip", kit / "job" / "Apply-BootOnce.ps1"}) {
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(replaced))) << replaced;
  }
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(kit / "images")));
  // The files must have been replaced with real content, not merely have lost their links.
  EXPECT_EQ(read_file_bytes(kit / "pe-download.zip"), server.archive());
  EXPECT_TRUE(fs::exists(kit / "images" / "pro.wim"));
}

TEST(Prepare, RefusesAJobDirectoryOfAnotherUser) {
  if (under_wine() || geteuid() != 0)
    GTEST_SKIP() << "needs to give a directory away: root, natively";
  Sandbox sandbox;
  pull_placeholder(sandbox, "pro");
  fs::path job = sandbox.kit_root() / "job";
  fs::create_directories(job);
  ASSERT_EQ(chown(job.c_str(), 65534, 65534), 0);
  auto result = sandbox.run({"prepare"});
  EXPECT_EQ(result.exit_status, 1);
  // Root could write into this folder regardless, so the refusal rests on who owns it and not on
  // whether writing would work.
  EXPECT_EQ(result.err, "error: restrict " + sandbox.kit_path_text({"job"}) +
                            ": it belongs to another user (uid 65534); remove it, or run as that "
                            "user\n");
  EXPECT_FALSE(fs::exists(job / "job.json"));
}

TEST(Install, RefusedBeforePrepare) {
  Sandbox sandbox;
  pull_placeholder(sandbox, "pro");
  auto result = sandbox.run({"install", "--confirm-wipe"});
  EXPECT_EQ(result.exit_status, 1);
  // The switch that confirms the wipe doesn't get past the phase check. As with prepare, standard
  // error and the state file carry different texts, and the refusal itself moves the phase to
  // failed.
  EXPECT_EQ(result.err, "error: current phase is image_ready, run prepare first\n");
  const std::string refusal = "install refused: phase=image_ready (need prepared)";
  EXPECT_TRUE(
      has(sandbox.state_text(), "\"phase\": \"failed\",\n  \"message\": \"" + refusal + "\""));
  EXPECT_TRUE(has(sandbox.state_text(), "\"last_error\": \"" + refusal + "\""));
  EXPECT_EQ(sandbox.stub_args("shutdown"), "(not run)");
}

TEST(Install, MarksTheJobFileAndSchedulesTheReboot) {
  Sandbox sandbox;
  ASSERT_NO_FATAL_FAILURE(stage_real_files(sandbox));
  ASSERT_EQ(sandbox.run({"prepare"}).exit_status, 0);
  auto result = sandbox.run({"install", "--confirm-wipe"});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(
      result.out,
      "WARNING: confirm_wipe=true — PE will WIPE disk 0 after reboot.\nreboot scheduled in 8s\n"
      "After reboot, WinPE runs payload/Install-FromPE.ps1\n"
      "Agent will be offline until new OS is up (or dry-run returns).\n");
  EXPECT_EQ(sandbox.stub_args("shutdown"), "/r\n/t\n8\n/c\nHalvane: reboot to WinPE\n");
  std::string job = read_file_bytes(sandbox.kit_root() / "job" / "job.json");
  std::vector<std::string> keys;
  const std::regex key_pattern("\n  \"([a-z_0-9]+)\":");
  for (std::sregex_iterator key(job.begin(), job.end(), key_pattern), end; key != end; ++key) {
    keys.push_back((*key)[1]);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "confirm_wipe", "console_url", "created_at", "device_id", "device_token",
                      "firmware", "image_edition", "image_index", "image_path", "image_sha256",
                      "image_sku", "order_code", "unattended"}));
  EXPECT_TRUE(has(job, "\"confirm_wipe\": true") && has(job, "\"unattended\": true")) << job;
  EXPECT_TRUE(has(job, "\"image_edition\": \"Professional\",\n  \"image_index\": 2,")) << job;
  EXPECT_TRUE(has(sandbox.state_text(),
                  "\"phase\": \"installing\",\n  \"message\": \"rebooting to WinPE unattended=true "
                  "wipe=true\""));

  // Again, as after a cancelled restart: accepted, and without the switch only a dry run.
  auto again = sandbox.run({"install"});
  ASSERT_EQ(again.exit_status, 0) << again.err;
  EXPECT_TRUE(again.out.starts_with("confirm_wipe=false — PE will dry-run only (safe).\n"))
      << again.out;
  EXPECT_TRUE(
      has(read_file_bytes(sandbox.kit_root() / "job" / "job.json"), "\"confirm_wipe\": false"));
}

// A wipe leaves the machine with what was staged: it is never armed over placeholders, an
// image whose edition nobody confirmed, or an image no longer the one pulled. The dry run stays.
TEST(Install, RefusesToArmAWipeForWhatCannotInstall) {
  struct Case {
    const char* why;
    std::function<void(const Sandbox&)> arrange;
    std::string error;  // after "error: refusing to arm the wipe: "
  } cases[] = {
      {"the developer's placeholders",
       [](const Sandbox& s) {
         pull_placeholder(s, "pro");
         ASSERT_EQ(s.run({"prepare"}).exit_status, 0);
       },
       " looks too small (52 bytes) — replace with ADK-built WinPE (vessa-pe.zip)"},
      {"real boot files, an image whose editions cannot be read",
       [](const Sandbox& s) {
         ASSERT_NO_FATAL_FAILURE(stage_real_files(s));
         write_file_bytes(s.data_dir() / "images" / "win11-pro-x64.wim", "not an image");
         ASSERT_EQ(s.run({"image", "pull", "--sku", kStagedSku}).exit_status, 0);
         ASSERT_EQ(s.run({"prepare"}).exit_status, 0);
       },
       "the staged image's edition was not confirmed (its editions could not be read when it "
       "was pulled): pull an image that holds the edition, then prepare again"},
      {"the staged image replaced since by the first part of a split image",
       [](const Sandbox& s) {
         ASSERT_NO_FATAL_FAILURE(stage_real_files(s));
         ASSERT_EQ(s.run({"prepare"}).exit_status, 0);
         fs::path images = s.kit_root() / "images";
         testing_support::run_imagex(images, {"split", kStagedSku + ".wim", "parts.swm", "1"});
         fs::remove(images / (kStagedSku + ".wim"));
         fs::rename(images / "parts.swm", images / (kStagedSku + ".wim"));
       },
       " of a split image (.swm): WinPE cannot apply it without its other parts; use the whole "
       "image (.wim or .esd)"},
      {"the staged image replaced since",
       [](const Sandbox& s) {
         ASSERT_NO_FATAL_FAILURE(stage_real_files(s));
         ASSERT_EQ(s.run({"prepare"}).exit_status, 0);
         ASSERT_NO_FATAL_FAILURE(testing_support::make_wim(
             s.kit_root() / "images", kStagedSku + ".wim", {{"Windows 11 Home", "Core"}}));
       },
       " holds no Professional at the index staged: prepare again"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    Sandbox sandbox;
    ASSERT_NO_FATAL_FAILURE(c.arrange(sandbox));
    auto result = sandbox.run({"install", "--confirm-wipe"});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_TRUE(result.err.starts_with("error: refusing to arm the wipe: ")) << result.err;
    EXPECT_TRUE(result.err.ends_with(c.error + "\n")) << result.err;
    EXPECT_EQ(sandbox.stub_args("shutdown"), "(not run)");
    std::string job = read_file_bytes(sandbox.kit_root() / "job" / "job.json");
    EXPECT_TRUE(has(job, "\"confirm_wipe\": false")) << job;
    EXPECT_TRUE(has(sandbox.state_text(), "\"phase\": \"prepared\"")) << sandbox.state_text();
    // The dry run, which erases nothing, is still there.
    auto dry = sandbox.run({"install"});
    EXPECT_EQ(dry.exit_status, 0) << dry.err;
  }
}

// A restart that cannot be scheduled leaves no wipe armed for whatever restart comes next.
TEST(Install, AFailedRestartDisarmsTheWipe) {
  Sandbox sandbox;
  ASSERT_NO_FATAL_FAILURE(stage_real_files(sandbox));
  ASSERT_EQ(sandbox.run({"prepare"}).exit_status, 0);
  sandbox.set_stub_exit("shutdown", 1);
  auto result = sandbox.run({"install", "--confirm-wipe"});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.err,
            "error: shutdown failed: stub shutdown err; the wipe is not armed (confirm_wipe=false, "
            "phase prepared): disk 0 will not be erased\n");
  EXPECT_TRUE(
      has(read_file_bytes(sandbox.kit_root() / "job" / "job.json"), "\"confirm_wipe\": false"));
  EXPECT_TRUE(has(sandbox.state_text(),
                  "\"phase\": \"prepared\",\n  \"message\": \"restart not "
                  "scheduled\""))
      << sandbox.state_text();
  // A shutdown that fails without a word: its exit status says what little there is. (The
  // Windows stand-in prints only an empty "<name>.out".)
  if (under_wine()) {
    write_file_bytes(sandbox.stub_dir() / "shutdown.out", "");
    sandbox.set_stub_exit("shutdown", 5);
  } else {
    write_file_bytes(sandbox.stub_dir() / "shutdown", "#!/bin/sh\nexit 5\n");
  }
  result = sandbox.run({"install", "--confirm-wipe"});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_TRUE(result.err.starts_with("error: shutdown failed with exit status 5; ")) << result.err;
  fs::remove(sandbox.stub_dir() / "shutdown.out");
  if (!under_wine()) testing_support::write_recording_stub(sandbox.stub_dir() / "shutdown");
  // Once the restart can be scheduled, the install goes on as before.
  sandbox.set_stub_exit("shutdown", 0);
  EXPECT_EQ(sandbox.run({"install", "--confirm-wipe"}).exit_status, 0);
}

// A cancel takes back the one-time start into WinPE too, where the bundle has a script for it:
// the next start is Windows' again, and the job is no longer one a restart would run. Without
// one, the cancel says the next start only dry-runs.
TEST(Install, TheCancelTakesBackTheOneTimeStartWhereTheBundleCan) {
  for (bool can : {false, true}) {
    SCOPED_TRACE(can ? "the bundle can take it back" : "it cannot");
    Sandbox sandbox;
    ASSERT_NO_FATAL_FAILURE(stage_real_files(sandbox));
    if (can) {
      write_file_bytes(sandbox.work_dir() / "pe" / "payload" / "Remove-BootOnce.ps1",
                       "# take it back\n");
    }
    ASSERT_EQ(sandbox.run({"prepare"}).exit_status, 0);
    ASSERT_EQ(sandbox.run({"install", "--confirm-wipe"}).exit_status, 0);
    auto cancelled = sandbox.run({"install", "--cancel"});
    ASSERT_EQ(cancelled.exit_status, 0) << cancelled.err;
    EXPECT_EQ(has(cancelled.out, "one-time start into WinPE taken back"), can) << cancelled.out;
    EXPECT_EQ(has(sandbox.stub_args("powershell"), "Remove-BootOnce.ps1"), can);
    EXPECT_TRUE(
        has(sandbox.state_text(), can ? "\"phase\": \"image_ready\"" : "\"phase\": \"prepared\""))
        << sandbox.state_text();
    EXPECT_TRUE(has(sandbox.log_text(), can ? "one-time start into WinPE taken back"
                                            : "the next start is WinPE's, a dry run"));
  }
}

// The agent ended from outside at any instant of the restart step (the client's stop ends its
// process group, its job object on Windows): never a wipe armed without its restart. Here it
// ends while shutdown runs; install --cancel, as the client runs it then, takes back both.
TEST(Install, AnAgentEndedWhileTheRestartIsScheduledLeavesNoWipeArmed) {
  Sandbox sandbox;
  ASSERT_NO_FATAL_FAILURE(stage_real_files(sandbox));
  ASSERT_EQ(sandbox.run({"prepare"}).exit_status, 0);
  sandbox.hold_stub("shutdown", sandbox.root() / "never");
  {
    auto agent = sandbox.start({"install", "--confirm-wipe"});
    for (int i = 0; i < 1200 && sandbox.stub_runs("shutdown").empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(sandbox.stub_runs("shutdown"), "/r /t 8 /c Halvane: reboot to WinPE\n");
    // Another caller meanwhile (a second install, or a cancel that would take the restart back
    // before this one arms its wipe) is turned away.
    for (const char* second : {"--cancel", "--confirm-wipe"}) {
      auto refused = sandbox.run({"install", second});
      EXPECT_EQ(refused.exit_status, 1) << second;
      EXPECT_EQ(refused.err, "error: another install (or install --cancel) is running\n") << second;
    }
    EXPECT_EQ(sandbox.stub_runs("shutdown"), "/r /t 8 /c Halvane: reboot to WinPE\n");
    agent.end();
  }
  fs::path job_file = sandbox.kit_root() / "job" / "job.json";
  EXPECT_TRUE(has(read_file_bytes(job_file), "\"confirm_wipe\": false"))
      << "the restart may come: it only dry-runs";
  EXPECT_TRUE(has(sandbox.state_text(), "\"phase\": \"prepared\"")) << sandbox.state_text();

  fs::remove(sandbox.stub_dir() / "shutdown.wait");
  auto cancelled = sandbox.run({"install", "--cancel"});
  EXPECT_EQ(cancelled.exit_status, 0) << cancelled.err;
  EXPECT_EQ(cancelled.out, "restart taken back; wipe disarmed: disk 0 will not be erased\n");
  EXPECT_EQ(sandbox.stub_args("shutdown"), "/a\n");

  // Armed and scheduled, then taken back: both go.
  ASSERT_EQ(sandbox.run({"install", "--confirm-wipe"}).exit_status, 0);
  ASSERT_TRUE(has(read_file_bytes(job_file), "\"confirm_wipe\": true"));
  cancelled = sandbox.run({"install", "--cancel"});
  EXPECT_EQ(cancelled.exit_status, 0) << cancelled.err;
  EXPECT_TRUE(has(read_file_bytes(job_file), "\"confirm_wipe\": false"));
  EXPECT_TRUE(has(sandbox.state_text(),
                  "\"phase\": \"prepared\",\n  \"message\": \"restart "
                  "taken back; wipe disarmed\""))
      << sandbox.state_text();
  EXPECT_EQ(sandbox.stub_args("shutdown"), "/a\n");

  // No restart to take back (Windows' shutdown says 1116, which no POSIX status can hold): the
  // wipe is disarmed all the same.
  if (under_wine()) {
    sandbox.set_stub_exit("shutdown", 1116);
    cancelled = sandbox.run({"install", "--cancel"});
    EXPECT_EQ(cancelled.exit_status, 0) << cancelled.err;
    EXPECT_EQ(cancelled.out,
              "wipe disarmed; no restart was scheduled: disk 0 will not be erased\n");
  }
  // One that cannot be taken back says so, the wipe disarmed before it was tried.
  sandbox.set_stub_exit("shutdown", 1);
  ASSERT_EQ(sandbox.run({"install", "--confirm-wipe"}).exit_status, 1);
  cancelled = sandbox.run({"install", "--cancel"});
  EXPECT_EQ(cancelled.exit_status, 1);
  EXPECT_TRUE(
      cancelled.err.ends_with("; the wipe is disarmed (confirm_wipe=false): the restart, "
                              "if it comes, only dry-runs\n"))
      << cancelled.err;
  EXPECT_TRUE(has(read_file_bytes(job_file), "\"confirm_wipe\": false"));
  EXPECT_EQ(sandbox.run({"install", "--cancel", "--confirm-wipe"}).exit_status, 2);
}

// A caller that stops reading the agent's output (a pipe closed) does not end it between the
// restart and the wipe: the write fails, and the install goes on to its end.
TEST(Install, AClosedStandardOutputDoesNotEndTheInstallMidway) {
  Sandbox sandbox;
  ASSERT_NO_FATAL_FAILURE(stage_real_files(sandbox));
  ASSERT_EQ(sandbox.run({"prepare"}).exit_status, 0);
  sandbox.stdout_reader_gone = true;
  auto result = sandbox.run({"install", "--confirm-wipe"});
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(sandbox.stub_args("shutdown"), "/r\n/t\n8\n/c\nHalvane: reboot to WinPE\n");
  EXPECT_TRUE(
      has(read_file_bytes(sandbox.kit_root() / "job" / "job.json"), "\"confirm_wipe\": true"));
  EXPECT_TRUE(has(sandbox.state_text(), "\"phase\": \"installing\"")) << sandbox.state_text();
}

TEST(Install, JobFileVariantsAndAFailingShutdown) {
  const std::string prepared_state =
      "{\"phase\": \"prepared\", \"message\": \"m\", \"image_sku\": \"pro\", \"updated_at\": "
      "\"t\"}";
  {
    Sandbox sandbox;  // no job file at all
    write_file_bytes(sandbox.data_dir() / "job_state.json", prepared_state);
    auto result = sandbox.run({"install"});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_FALSE(fs::exists(sandbox.kit_root() / "job" / "job.json"));
  }
  {
    Sandbox sandbox;  // a job file that is not an object is written back as it is
    write_file_bytes(sandbox.data_dir() / "job_state.json", prepared_state);
    write_file_bytes(sandbox.kit_root() / "job" / "job.json", "[1,\"two\"]");
    ASSERT_EQ(sandbox.run({"install"}).exit_status, 0);
    EXPECT_EQ(read_file_bytes(sandbox.kit_root() / "job" / "job.json"), "[\n  1,\n  \"two\"\n]");
  }
  {
    Sandbox sandbox;  // plain JSON: a repeated key is valid, the last value counts
    write_file_bytes(sandbox.data_dir() / "job_state.json", prepared_state);
    write_file_bytes(sandbox.kit_root() / "job" / "job.json",
                     R"({"image_index": 1, "note": "a", "image_index": 2})");
    auto result = sandbox.run({"install"});
    ASSERT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(read_file_bytes(sandbox.kit_root() / "job" / "job.json"),
              "{\n  \"confirm_wipe\": false,\n  \"image_index\": 2,\n  \"note\": \"a\",\n"
              "  \"unattended\": true\n}");
  }
  {
    Sandbox sandbox;  // the job file cannot be written: the error names it
    write_file_bytes(sandbox.data_dir() / "job_state.json", prepared_state);
    write_file_bytes(sandbox.kit_root() / "job" / "job.json", "{}");
    sandbox.file_size_limit = 4;
    auto result = sandbox.run({"install"});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_TRUE(
        result.err.starts_with("error: write " + sandbox.kit_path_text({"job", "job.json"}) + ": "))
        << result.err;
    EXPECT_EQ(read_file_bytes(sandbox.kit_root() / "job" / "job.json"), "{}");
    EXPECT_EQ(sandbox.stub_args("shutdown"), "(not run)");
  }
  {
    Sandbox sandbox;
    write_file_bytes(sandbox.data_dir() / "job_state.json", prepared_state);
    sandbox.set_stub_exit("shutdown", 1);
    auto result = sandbox.run({"install"});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, "error: shutdown failed: stub shutdown err\n");
    EXPECT_TRUE(has(sandbox.state_text(), "\"phase\": \"prepared\""));
  }
}

}  // namespace

// What failed is named with the error: the file, the copy or the program, never the system's
// words alone.
TEST(Errors, NameWhatFailed) {
  const std::string prepared_state =
      "{\"phase\": \"prepared\", \"message\": \"m\", \"image_sku\": \"pro\", \"updated_at\": "
      "\"t\"}";
  struct Case {
    const char* why;
    bool native_only;  // a missing program: Wine brings programs of its own by those names
    std::function<void(Sandbox&)> arrange;
    std::vector<std::string> args;
    std::function<std::string(const Sandbox&)> begins;  // standard error begins so
    std::function<std::string(const Sandbox&)> holds;   // and holds this
  } cases[] = {
      {"the image's copy is blocked by a folder",
       false,
       [](Sandbox& s) {
         pull_placeholder(s, "pro");
         fs::create_directories(s.kit_root() / "images" / "pro.wim" / "inside");
       },
       {"prepare"},
       [](const Sandbox&) { return std::string("error: copy "); },
       [](const Sandbox& s) {
         return " to " + s.kit_path_text({"images", "pro.wim"}) + ": ";
       }},
      {"powershell is missing",
       true,
       [](Sandbox& s) {
         pull_placeholder(s, "pro");
         fs::remove(s.stub_dir() / "powershell");
         s.env()["PATH"] = s.stub_dir().string();  // nothing else is found
       },
       {"prepare"},
       [](const Sandbox&) { return std::string("error: run powershell: "); },
       [](const Sandbox&) { return std::string("No such file or directory"); }},
      {"shutdown is missing",
       true,
       [&](Sandbox& s) {
         write_file_bytes(s.data_dir() / "job_state.json", prepared_state);
         fs::remove(s.stub_dir() / "shutdown");
         s.env()["PATH"] = s.stub_dir().string();  // never the machine's own
       },
       {"install"},
       [](const Sandbox&) { return std::string("error: run shutdown: "); },
       [](const Sandbox&) { return std::string("No such file or directory"); }},
      {"the job state is no JSON object",
       false,
       [](Sandbox& s) { write_file_bytes(s.data_dir() / "job_state.json", "[]"); },
       {"status"},
       [](const Sandbox& s) {
         return "error: read " + s.data_path_text({"job_state.json"}) + ": ";
       },
       [](const Sandbox&) { return std::string(""); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    if (c.native_only && under_wine()) continue;
    Sandbox sandbox;
    c.arrange(sandbox);
    auto result = sandbox.run(c.args);
    EXPECT_EQ(result.exit_status, 1);
    // The error, after whatever warnings came before it.
    std::string error = result.err.substr(std::min(result.err.find("error: "), result.err.size()));
    EXPECT_TRUE(error.starts_with(c.begins(sandbox))) << result.err;
    EXPECT_TRUE(has(error, c.holds(sandbox))) << result.err;
  }
}
