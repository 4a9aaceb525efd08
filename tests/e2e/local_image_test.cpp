// A Windows image the user already has as the source of a pull: an install ISO, whose install
// image is taken out of it with its own checksum, a .wim staged in place, the refusals before
// anything is staged, and a source changed or removed before prepare.

#include <gtest/gtest.h>

#include "common/json.hpp"
#include "common/sha256.hpp"
#include "support/agent_sandbox.hpp"
#include "support/sanitized.hpp"
#include "support/wim_images.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::has;
using testing_support::read_file_bytes;
using testing_support::Sandbox;
using testing_support::WimEdition;
using testing_support::write_file_bytes;

const std::vector<WimEdition>& kHomeAndPro = testing_support::home_and_pro_editions();

Json state_of(const Sandbox& sandbox) { return Json::parse(sandbox.state_text()); }

std::string text_or_empty(const Json& json, const char* key) {
  return json.contains(key) && json[key].is_string() ? json[key].get<std::string>() : "";
}

// multi.wim (Home and Pro) in `dir`, and install.iso around it as sources/install.wim.
void make_disc(const fs::path& dir) {
  write_file_bytes(dir / "multi.wim", testing_support::home_and_pro_image());
  ASSERT_NO_FATAL_FAILURE(testing_support::make_install_disc(dir, "install.iso"));
}

TEST(LocalImage, AnIsoGivesUpItsInstallImageWithItsOwnChecksum) {
  Sandbox sandbox;
  ASSERT_NO_FATAL_FAILURE(make_disc(sandbox.work_dir()));
  const std::string wim = read_file_bytes(sandbox.work_dir() / "multi.wim");
  const std::string iso = read_file_bytes(sandbox.work_dir() / "install.iso");

  // What a pull stages is the disc's install image: its size is what a USB disk must hold.
  auto inspected = sandbox.run({"image", "inspect", "--json", "install.iso"});
  ASSERT_EQ(inspected.exit_status, 0) << inspected.err;
  EXPECT_EQ(Json::parse(inspected.out).value("bytes", 0u), wim.size()) << inspected.out;

  auto pulled = sandbox.run({"image", "pull", "--sku", "win11-pro-x64", "--file", "install.iso",
                             "--fit-in", std::to_string(wim.size())});
  ASSERT_EQ(pulled.exit_status, 0) << pulled.err;
  EXPECT_TRUE(has(pulled.out, "not verified against a publisher's checksum")) << pulled.out;
  EXPECT_TRUE(has(pulled.out, "image index 2")) << pulled.out;
  fs::path staged = sandbox.data_dir() / "images" / "win11-pro-x64.wim";
  EXPECT_TRUE(read_file_bytes(staged) == wim) << "the disc's install.wim, byte for byte";

  Json state = state_of(sandbox);
  EXPECT_EQ(text_or_empty(state, "image_path"),
            sandbox.data_path_text({"images", "win11-pro-x64.wim"}));
  EXPECT_EQ(text_or_empty(state, "image_sha256"), Sha256::hex(wim)) << "the staged file's";
  EXPECT_EQ(text_or_empty(state, "image_source_sha256"), Sha256::hex(iso)) << "the ISO's own";
  EXPECT_EQ(text_or_empty(state, "image_checked"), "none");
  EXPECT_EQ(state.value("image_index", 0), 2);

  // What WinPE gets is the image, not the disc; the install log says nothing checked it.
  fs::path pe = sandbox.work_dir() / "pe";
  write_file_bytes(pe / "payload" / "Apply-BootOnce.ps1", "# boot once\n");
  write_file_bytes(pe / "sources" / "boot.wim", testing_support::boot_wim_bytes(1 << 20));
  write_file_bytes(pe / "boot.sdi", "sdi");
  auto prepared = sandbox.run({"prepare"});
  ASSERT_EQ(prepared.exit_status, 0) << prepared.err;
  EXPECT_TRUE(read_file_bytes(sandbox.kit_root() / "images" / "win11-pro-x64.wim") == wim);
  auto installed = sandbox.run({"install", "--confirm-wipe"});
  ASSERT_EQ(installed.exit_status, 0) << installed.err;
  EXPECT_TRUE(has(sandbox.log_text(), "install confirm_wipe=true; the image ("))
      << sandbox.log_text();
  EXPECT_TRUE(has(sandbox.log_text(), ") was not verified against a publisher's checksum"));
}

// Each refused before anything is staged, the job's image left as it was.
TEST(LocalImage, RefusedBeforeAnythingIsStaged) {
  Sandbox sandbox;
  fs::path dir = sandbox.work_dir();
  ASSERT_NO_FATAL_FAILURE(make_disc(dir));
  testing_support::run_imagex(dir, {"split", "multi.wim", "parts.swm", "1"});
  write_file_bytes(dir / "notes.txt", "not an image\n");
  fs::create_symlink(dir / "multi.wim", dir / "link.wim");
  struct Case {
    const char* why;
    std::vector<std::string> args;
    const char* says;
    bool native_only = false;  // Wine shows a Unix link as the file it names
  } cases[] = {
      {"an edition the file does not hold",
       {"--sku", "win11-edu-x64", "--file", "install.iso"},
       "Education"},
      {"a SKU nothing describes, without --edition-id",
       {"--sku", "custom-x64", "--file", "multi.wim"},
       "nothing says which edition custom-x64 is: give --edition-id"},
      {"a file that is no image", {"--sku", "win11-pro-x64", "--file", "notes.txt"}, "notes.txt"},
      {"a link, not followed", {"--sku", "win11-pro-x64", "--file", "link.wim"}, "link", true},
      {"one part of a split image", {"--sku", "win11-pro-x64", "--file", "parts.swm"}, "parts.swm"},
      {"a checksum the file does not have",
       {"--sku", "win11-pro-x64", "--file", "multi.wim", "--sha256", std::string(64, 'a')},
       "sha256 mismatch for multi.wim"},
      {"an install image larger than the USB disk it is for",
       {"--sku", "win11-pro-x64", "--file", "install.iso", "--fit-in", "1"},
       "is larger than the disk it is for"},
      {"a file and a URL at once",
       {"--sku", "win11-pro-x64", "--file", "multi.wim", "--url", "http://127.0.0.1:1/a.wim"},
       "excludes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    if (c.native_only && testing_support::AgentUnderTest::get().under_wine()) continue;
    std::vector<std::string> args{"image", "pull"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto result = sandbox.run(args);
    EXPECT_NE(result.exit_status, 0);
    EXPECT_TRUE(has(result.err, c.says)) << result.err;
    std::error_code ignored;
    EXPECT_TRUE(fs::is_empty(sandbox.data_dir() / "images", ignored) ||
                !fs::exists(sandbox.data_dir() / "images" / "win11-pro-x64.wim"))
        << "nothing staged";
  }
  EXPECT_TRUE(has(sandbox.state_text(), "\"image_sku\": null")) << sandbox.state_text();
}

// A .wim is staged as it is (a second name where it can be); a source that changes or goes
// before prepare is found and refused.
TEST(LocalImage, ASourceChangedOrGoneBeforePrepareIsRefused) {
  Sandbox sandbox;
  fs::path dir = sandbox.work_dir();
  ASSERT_NO_FATAL_FAILURE(testing_support::make_wim(dir, "multi.wim", kHomeAndPro));
  const std::string wim = read_file_bytes(dir / "multi.wim");
  auto pull = [&] {
    return sandbox.run({"image", "pull", "--sku", "win11-home-x64", "--file", "multi.wim",
                        "--sha256", Sha256::hex(wim)});
  };
  auto pulled = pull();
  ASSERT_EQ(pulled.exit_status, 0) << pulled.err;
  Json state = state_of(sandbox);
  EXPECT_EQ(text_or_empty(state, "image_sha256"), Sha256::hex(wim));
  EXPECT_EQ(text_or_empty(state, "image_source_sha256"), Sha256::hex(wim));
  EXPECT_EQ(text_or_empty(state, "image_checked"), "given") << "hashed to the checksum given";
  EXPECT_EQ(state.value("image_index", 0), 1);

  fs::last_write_time(dir / "multi.wim",
                      fs::last_write_time(dir / "multi.wim") - std::chrono::hours(1));
  write_file_bytes(dir / "pe" / "payload" / "Apply-BootOnce.ps1", "# boot once\n");
  auto changed = sandbox.run({"prepare"});
  EXPECT_EQ(changed.exit_status, 1);
  EXPECT_TRUE(has(changed.err, "changed since it was read: read it again")) << changed.err;

  ASSERT_EQ(pull().exit_status, 0);
  fs::rename(dir / "multi.wim", dir / "moved.wim");
  auto gone = sandbox.run({"prepare"});
  EXPECT_EQ(gone.exit_status, 1);
  EXPECT_TRUE(has(gone.err, "is gone or cannot be read")) << gone.err;
  EXPECT_TRUE(has(sandbox.state_text(), "\"phase\": \"failed\""));
}

}  // namespace
