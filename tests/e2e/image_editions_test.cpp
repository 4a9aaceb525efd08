// The editions an image holds, read from image files made by wimlib-imagex: image inspect on a
// multi-edition .wim, its solid .esd and the parts of a split .swm; and a pull that finds the
// edition asked for (or refuses an image without it) before anything is staged.

#include <gtest/gtest.h>

#include <thread>

#include "common/progress_text.hpp"
#include "common/sha256.hpp"
#include "support/agent_sandbox.hpp"
#include "support/fake_console.hpp"
#include "support/loopback_server.hpp"
#include "support/range_server.hpp"
#include "support/sanitized.hpp"
#include "support/wim_images.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::has;
using testing_support::kWimFileSize;
using testing_support::read_file_bytes;
using testing_support::Sandbox;
using testing_support::WimEdition;
using testing_support::write_file_bytes;

const std::vector<WimEdition>& kHomeAndPro = testing_support::home_and_pro_editions();

// Home at index 1 and Pro at 2, then the same as a solid ESD and split in parts of 1 MB.
void make_images(const fs::path& dir) {
  // A fatal assertion leaves only the function it stands in, so without this wrapper a failed
  // build would run on into the export and the split, which both read multi.wim.
  ASSERT_NO_FATAL_FAILURE(testing_support::make_wim(dir, "multi.wim", kHomeAndPro));
  testing_support::run_imagex(dir, {"export", "multi.wim", "all", "solid.esd", "--solid"});
  testing_support::run_imagex(dir, {"split", "multi.wim", "parts.swm", "1"});
  // The tool numbers the parts from the second on and leaves the first as parts.swm. The test that
  // refuses a later part needs this file.
  ASSERT_TRUE(fs::exists(dir / "parts2.swm")) << "the split made more than one part";
}

// Export and split carry the image metadata along, so one expected listing has to fit all three
// containers.
TEST(ImageInspect, ListsTheEditionsOfEachKindOfImageFile) {
  Sandbox sandbox;
  ASSERT_NO_FATAL_FAILURE(make_images(sandbox.work_dir()));
  // The size is that of one image's files, three of kWimFileSize, and not what the container takes
  // on disk. That is why the compressed copies must print the same number.
  const std::string size = format_byte_count(3 * kWimFileSize);
  const std::string listing = "1  Windows 11 Home  (Core, x64, 10.0.22631, zh-CN, Client, " + size +
                              ")\n2  Windows 11 Pro  (Professional, x64, 10.0.22631, " +
                              "zh-CN, Client, " + size + ")\n";
  for (const char* file : {"multi.wim", "solid.esd", "parts.swm"}) {
    auto result = sandbox.run({"image", "inspect", file});
    EXPECT_EQ(result.exit_status, 0) << file << ": " << result.err;
    // The whole output is compared, so an extra line or a warning on standard output fails the
    // test too.
    EXPECT_EQ(result.out, listing) << file;
  }
  auto json = sandbox.run({"image", "inspect", "multi.wim", "--json"});
  ASSERT_EQ(json.exit_status, 0) << json.err;
  // JSON keeps the raw values where the listing words them: architecture 9 here is x64 there, and
  // a display name that was not set is an empty string. The closing brace has no comma after it,
  // which pins Pro as the last entry of its list.
  const std::string second =
      "    {\n"
      "      \"arch\": 9,\n"
      "      \"default_language\": \"zh-CN\",\n"
      "      \"display_name\": \"\",\n"
      "      \"edition_id\": \"Professional\",\n"
      "      \"index\": 2,\n"
      "      \"installation_type\": \"Client\",\n"
      "      \"name\": \"Windows 11 Pro\",\n"
      "      \"total_bytes\": " +
      std::to_string(3 * kWimFileSize) +
      ",\n"
      "      \"version\": \"10.0.22631\"\n"
      "    }\n";
  EXPECT_NE(json.out.find(second), std::string::npos) << json.out;
}

// Install discs describe sources/install.wim in UDF only: it is read inside the ISO, in place.
TEST(ImageInspect, TheInstallImageOfAnIso) {
  Sandbox sandbox;
  fs::path dir = sandbox.work_dir();
  ASSERT_NO_FATAL_FAILURE(testing_support::make_wim(dir, "multi.wim", kHomeAndPro));
  fs::create_directories(dir / "disc" / "sources");
  write_file_bytes(dir / "disc" / "readme.txt", "a disc\n");
  fs::rename(dir / "multi.wim", dir / "disc" / "sources" / "install.wim");
  ASSERT_NO_FATAL_FAILURE(testing_support::make_iso(dir, "install.iso", dir / "disc"));
  auto result = sandbox.run({"image", "inspect", "install.iso"});
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_TRUE(result.out.starts_with("1  Windows 11 Home  (Core, x64, 10.0.22631, zh-CN, Client, "))
      << result.out;
  EXPECT_TRUE(has(result.out, "\n2  Windows 11 Pro  (Professional, x64, ")) << result.out;

  // A solid ESD in its place serves as well; a disc without either says what it lacks.
  testing_support::run_imagex(
      dir, {"export", "disc/sources/install.wim", "all", "disc/sources/install.esd", "--solid"});
  fs::remove(dir / "disc" / "sources" / "install.wim");
  ASSERT_NO_FATAL_FAILURE(testing_support::make_iso(dir, "esd.iso", dir / "disc"));
  EXPECT_EQ(sandbox.run({"image", "inspect", "esd.iso"}).out, result.out);
  fs::remove(dir / "disc" / "sources" / "install.esd");
  ASSERT_NO_FATAL_FAILURE(testing_support::make_iso(dir, "empty.iso", dir / "disc"));
  auto empty = sandbox.run({"image", "inspect", "empty.iso"});
  EXPECT_EQ(empty.exit_status, 1);
  EXPECT_EQ(empty.err,
            "error: inspect empty.iso: the ISO holds no sources/install.wim or "
            "sources/install.esd\n");
}

// A disc whose descriptors lead in a circle (an extent that continues in itself) is given up
// after a bounded read, with what the reader said in the error and nothing of it on standard
// error of its own: at once, in little memory, never until memory is gone.
TEST(ImageInspect, AnIsoWhoseExtentsLoopIsGivenUp) {
  Sandbox sandbox;
  fs::path dir = sandbox.work_dir();
  ASSERT_NO_FATAL_FAILURE(testing_support::make_wim(dir, "multi.wim", kHomeAndPro));
  fs::create_directories(dir / "disc" / "sources");
  std::uint64_t size = fs::file_size(dir / "multi.wim");
  fs::rename(dir / "multi.wim", dir / "disc" / "sources" / "install.wim");
  ASSERT_NO_FATAL_FAILURE(
      testing_support::make_extent_loop_iso(dir, "loop.iso", dir / "disc", size));
  sandbox.measure_peak_memory = !testing_support::under_wine() && !testing_support::kSanitized;
  auto result = sandbox.run({"image", "inspect", "loop.iso"});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_TRUE(result.err.starts_with(
      "error: inspect loop.iso: the ISO's install.wim cannot be opened: its descriptors lead on "
      "past 16384 blocks (a loop?), and the reading was given up (udfread: "))
      << result.err;
  EXPECT_FALSE(has(result.err, "udfread ERROR")) << "no line of the library's own";
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  if (sandbox.measure_peak_memory) EXPECT_LT(result.peak_memory_kib, 64 << 10);
  // The same disc where a pull, prepare or install opens it.
  fs::create_directories(sandbox.data_dir() / "images");
  fs::copy_file(dir / "loop.iso", sandbox.data_dir() / "images" / "win11-pro-x64.iso");
  auto pulled = sandbox.run({"image", "pull", "--sku", "win11-pro-x64"});
  EXPECT_TRUE(has(pulled.err, "its descriptors lead on past 16384 blocks")) << pulled.err;
}

// Inspecting only reads: without a home to keep its data in, the agent makes no folder of its
// own where it runs.
TEST(ImageInspect, MakesNothing) {
  if (testing_support::under_wine()) GTEST_SKIP() << "Windows always has a Local AppData";
  Sandbox sandbox;
  ASSERT_NO_FATAL_FAILURE(testing_support::make_wim(sandbox.work_dir(), "multi.wim", kHomeAndPro));
  sandbox.env().erase("HOME");
  sandbox.env().erase("XDG_DATA_HOME");
  auto result = sandbox.run({"image", "inspect", "multi.wim"});
  EXPECT_EQ(result.exit_status, 0) << result.err;
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(sandbox.work_dir()))
    left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"multi.wim"});
}

TEST(ImageInspect, WhatIsNoImageOrNotItsFirstPart) {
  Sandbox sandbox;
  ASSERT_NO_FATAL_FAILURE(make_images(sandbox.work_dir()));
  write_file_bytes(sandbox.work_dir() / "notes.txt", "not an image\n");
  struct Case {
    const char* file;
    std::string error;
  } cases[] = {
      {"parts2.swm",
       "error: inspect parts2.swm: part 2 of a split image: its metadata is in part 1\n"},
      {"notes.txt", "error: inspect notes.txt: too short for a header\n"},
      {"tree", "error: inspect tree: open tree: "},
  };
  for (const auto& c : cases) {
    auto result = sandbox.run({"image", "inspect", c.file});
    EXPECT_EQ(result.exit_status, 1) << c.file;
    EXPECT_TRUE(result.err.starts_with(c.error)) << c.file << ": " << result.err;
    EXPECT_EQ(result.out, "") << c.file;
  }
}

// A name is the file's own text: a line break in it ("&#10;" in the XML) is escaped like any
// control, so that a one-image file never reads as two, in the listing or in an error.
TEST(ImageInspect, ANameWithALineBreakStaysOnItsLine) {
  Sandbox sandbox;
  ASSERT_NO_FATAL_FAILURE(testing_support::make_wim(
      sandbox.work_dir(), "one.wim", {{"Windows 11 Pro\n2  Windows 11 Home", "Professional"}}));
  auto listed = sandbox.run({"image", "inspect", "one.wim"});
  ASSERT_EQ(listed.exit_status, 0) << listed.err;
  EXPECT_TRUE(listed.out.starts_with("1  Windows 11 Pro\\n2  Windows 11 Home  (Professional, "))
      << listed.out;
  EXPECT_EQ(std::count(listed.out.begin(), listed.out.end(), '\n'), 1) << listed.out;
  fs::create_directories(sandbox.data_dir() / "images");
  fs::copy_file(sandbox.work_dir() / "one.wim", sandbox.data_dir() / "images" / "h.wim");
  auto refused = sandbox.run({"image", "pull", "--sku", "h", "--edition-id", "Core"});
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_EQ(refused.err,
            "error: image has no h (Core): it holds 1 Windows 11 Pro\\n2  Windows 11 Home "
            "(Professional, x64, 22631)\n");
}

// Serves the image files of a folder at /{name}, with their checksums at /{name}.sha256.
class ImageFiles : public testing_support::LoopbackServer {
 public:
  // The handler captures this, so the object has to stay where it is while the server runs. Files
  // are looked up at each request, so an image added to the folder after construction is served as
  // well.
  explicit ImageFiles(fs::path dir) : dir_(std::move(dir)) {
    http().Get(R"(/([^/]+))", [this](const httplib::Request& request, httplib::Response& response) {
      std::string name = request.matches[1];
      bool sidecar = name.ends_with(".sha256");
      // The suffix is 7 characters long: multi.wim.sha256 becomes multi.wim. The existence check
      // below then looks for the image itself, and a sidecar is answered only where its image
      // exists.
      if (sidecar) name.resize(name.size() - 7);
      if (!fs::exists(dir_ / name)) {
        response.status = 404;
        return;
      }
      std::string bytes = read_file_bytes(dir_ / name);
      // The checksum is computed from the bytes just read, in the "hash, two spaces, name" form of
      // sha256sum, so it follows the file when a test replaces it.
      response.set_content(sidecar ? Sha256::hex(bytes) + "  " + name + "\n" : bytes,
                           "application/octet-stream");
    });
    // Started last, when the route is in place, so that no request can arrive before it.
    start();
  }

 private:
  fs::path dir_;
};

TEST(ImagePull, TheEditionAskedForGivesItsIndexToTheJob) {
  Sandbox sandbox;
  fs::path served = sandbox.work_dir() / "served";
  ASSERT_NO_FATAL_FAILURE(testing_support::make_wim(served, "multi.wim", kHomeAndPro));
  ImageFiles server(served);
  auto pulled =
      sandbox.run({"image", "pull", "--sku", "win11-pro-x64", "--url", server.url("/multi.wim")});
  ASSERT_EQ(pulled.exit_status, 0) << pulled.err;
  EXPECT_TRUE(pulled.out.starts_with("image index 2 Windows 11 Pro (Professional, x64, 22631)\n"))
      << pulled.out;
  std::string state = sandbox.state_text();
  EXPECT_TRUE(has(state,
                  "\"image_index\": 2,\n  \"image_edition\": \"Professional\",\n"
                  "  \"image_build\": 22631,"))
      << state;

  write_file_bytes(sandbox.work_dir() / "pe" / "payload" / "Apply-BootOnce.ps1", "# boot once\n");
  auto prepared = sandbox.run({"prepare"});
  ASSERT_EQ(prepared.exit_status, 0) << prepared.err;
  std::string job = read_file_bytes(sandbox.kit_root() / "job" / "job.json");
  EXPECT_TRUE(has(job, "\"image_index\": 2,\n  \"image_edition\": \"Professional\",")) << job;

  // An install ISO's image is found inside it.
  fs::create_directories(served / "disc" / "sources");
  fs::copy_file(served / "multi.wim", served / "disc" / "sources" / "install.wim");
  ASSERT_NO_FATAL_FAILURE(testing_support::make_iso(served, "install.iso", served / "disc"));
  auto iso =
      sandbox.run({"image", "pull", "--sku", "win11-pro-x64", "--url", server.url("/install.iso")});
  ASSERT_EQ(iso.exit_status, 0) << iso.err;
  EXPECT_TRUE(
      has(sandbox.state_text(), "\"image_index\": 2,\n  \"image_edition\": \"Professional\""))
      << sandbox.state_text();

  // The catalog may name the EDITIONID itself: Home's image here, whatever the SKU says.
  auto home = sandbox.run({"image", "pull", "--sku", "custom", "--url", server.url("/multi.wim"),
                           "--edition-id", "Core"});
  ASSERT_EQ(home.exit_status, 0) << home.err;
  EXPECT_TRUE(has(sandbox.state_text(), "\"image_index\": 1,")) << sandbox.state_text();
}

// The console's image_pull finds the edition the same way, with the payload's edition_id.
TEST(ImagePull, TheConsolesPullFindsTheEditionToo) {
  Sandbox sandbox;
  fs::path served = sandbox.work_dir() / "served";
  ASSERT_NO_FATAL_FAILURE(testing_support::make_wim(served, "multi.wim", kHomeAndPro));
  ImageFiles server(served);
  testing_support::FakeConsole console;
  // The sku "mine" names no edition, so index 2 can only come from edition_id. The image lies on
  // another server than the console.
  console.on_heartbeat = {testing_support::reply(
      200, R"({"ok":true,"pending_commands":[{"id":"c1","kind":"image_pull","payload":{"sku":)"
           R"("mine","edition_id":"Professional","url":")" +
               server.url("/multi.wim") + R"("}}]})")};
  console.start();
  // Written after the console has started, because the configuration needs its address, and before
  // the heartbeat that reads it.
  write_file_bytes(sandbox.data_dir() / "config.json",
                   R"({"device_id": "dev-1", "order_code": "ORD-1", "console_url": ")" +
                       console.url("") + R"(", "device_token": null})");
  // One heartbeat both receives the command and carries it out: the state is checked as soon as
  // the process ends.
  auto result = sandbox.run({"heartbeat"});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  std::string state = sandbox.state_text();
  EXPECT_TRUE(has(state, "\"image_index\": 2,\n  \"image_edition\": \"Professional\",")) << state;
}

// Of two images of the edition, the one in the user's language.
TEST(ImagePull, OfSeveralTheOneInTheUsersLanguage) {
  Sandbox sandbox;
  fs::path served = sandbox.work_dir() / "served";
  // The wanted language stands second on purpose: code that took the first match would give index
  // 1 and fail.
  ASSERT_NO_FATAL_FAILURE(
      testing_support::make_wim(served, "two.wim",
                                {{"Windows 11 Pro en-US", "Professional", "22631", "9", "en-US"},
                                 {"Windows 11 Pro zh-CN", "Professional", "22631", "9", "zh-CN"}}));
  ImageFiles server(served);
  // The agent has to match zh_CN.UTF-8 with the image's zh-CN, which differs in its separator and
  // has no encoding.
  sandbox.env()["LANG"] = "zh_CN.UTF-8";
  auto pulled =
      sandbox.run({"image", "pull", "--sku", "win11-pro-x64", "--url", server.url("/two.wim")});
  ASSERT_EQ(pulled.exit_status, 0) << pulled.err;
  if (testing_support::under_wine()) {
    // Wine takes the language from LANG only where the host has that locale.
    EXPECT_TRUE(pulled.out.starts_with("2 images are Windows 11 Pro x64: took ")) << pulled.out;
    return;
  }
  EXPECT_TRUE(pulled.out.starts_with(
      "2 images are Windows 11 Pro x64: took in this computer's language (zh-CN), 2 Windows 11 "
      "Pro zh-CN (Professional, x64, 22631)\n"))
      << pulled.out;
  EXPECT_TRUE(has(sandbox.state_text(), "\"image_index\": 2,")) << sandbox.state_text();
}

TEST(ImagePull, AnImageWithoutTheEditionIsRefusedWithWhatItHolds) {
  Sandbox sandbox;
  fs::path served = sandbox.work_dir() / "served";
  // Each image misses in its own way: two have another edition, the third is a Professional of
  // build 19045, below the 22000 where Windows 11 begins, and the fourth is right but for
  // architecture 0, which is x86.
  ASSERT_NO_FATAL_FAILURE(
      testing_support::make_wim(served, "other.wim",
                                {{"Windows 11 Home", "Core"},
                                 {"Windows 11 Education", "Education"},
                                 {"Windows 10 Pro", "Professional", "19045"},
                                 {"Windows 11 Pro", "Professional", "22631", "0"}}));
  ImageFiles server(served);
  auto pulled =
      sandbox.run({"image", "pull", "--sku", "win11-pro-x64", "--url", server.url("/other.wim")});
  EXPECT_EQ(pulled.exit_status, 1);
  EXPECT_EQ(
      pulled.err,
      "error: image has no Windows 11 Pro x64: it holds 1 Windows 11 Home (Core, x64, 22631), "
      "2 Windows 11 Education (Education, x64, 22631), 3 Windows 10 Pro (Professional, x64, "
      "19045), 4 Windows 11 Pro (Professional, x86, 22631)\n");
  EXPECT_FALSE(fs::exists(sandbox.data_dir() / "images" / "win11-pro-x64.wim"))
      << "a download without the edition is no image of the SKU";
  EXPECT_FALSE(has(sandbox.state_text(), "image_index")) << sandbox.state_text();

  // After a good pull of the SKU, a refused one replaced its file: the job forgets the image,
  // and prepare stages nothing.
  ASSERT_NO_FATAL_FAILURE(testing_support::make_wim(served, "good.wim", kHomeAndPro));
  ASSERT_EQ(
      sandbox.run({"image", "pull", "--sku", "win11-pro-x64", "--url", server.url("/good.wim")})
          .exit_status,
      0);
  // The same SKU and extension as the good pull, so both images have the same place in the data
  // directory.
  EXPECT_EQ(
      sandbox.run({"image", "pull", "--sku", "win11-pro-x64", "--url", server.url("/other.wim")})
          .exit_status,
      1);
  EXPECT_FALSE(has(sandbox.state_text(), "\"image_sku\": \"win11-pro-x64\""))
      << sandbox.state_text();
  EXPECT_EQ(sandbox.run({"prepare"}).err, "error: no image_sku in job state\n");

  // An edition name that is not accepted ends with status 2, apart from the status 1 of an image
  // that lacks the edition.
  auto bad = sandbox.run(
      {"image", "pull", "--sku", "s", "--url", server.url("/other.wim"), "--edition-id", "Core-N"});
  EXPECT_EQ(bad.exit_status, 2) << "a usage error: " << bad.err;
}

// One part of a split image holds the metadata of all its editions but only some of their
// files: WinPE cannot apply it alone. A pull refuses it (before the download where the server
// answers ranges), and keeps nothing of it.
TEST(ImagePull, APartOfASplitImageIsNoImageReady) {
  Sandbox sandbox;
  fs::path served = sandbox.work_dir() / "served";
  ASSERT_NO_FATAL_FAILURE(make_images(served));
  ImageFiles server(served);
  const std::string refusal =
      " of a split image (.swm): WinPE cannot apply it without its other parts; use the whole "
      "image (.wim or .esd)\n";
  auto pulled =
      sandbox.run({"image", "pull", "--sku", "win11-pro-x64", "--url", server.url("/parts.swm")});
  EXPECT_EQ(pulled.exit_status, 1);
  EXPECT_TRUE(pulled.err.starts_with("error: part 1 of ") && pulled.err.ends_with(refusal))
      << pulled.err;
  EXPECT_TRUE(fs::is_empty(sandbox.data_dir() / "images") ||
              !fs::exists(sandbox.data_dir() / "images" / "win11-pro-x64.wim"));
  EXPECT_FALSE(has(sandbox.state_text(), "\"image_sku\": \"")) << sandbox.state_text();

  // Put in the images folder by hand, it is refused as well.
  fs::create_directories(sandbox.data_dir() / "images");
  fs::copy_file(served / "parts.swm", sandbox.data_dir() / "images" / "win11-pro-x64.wim");
  auto adopted = sandbox.run({"image", "pull", "--sku", "win11-pro-x64"});
  EXPECT_EQ(adopted.exit_status, 1);
  EXPECT_TRUE(adopted.err.ends_with(refusal)) << adopted.err;
  EXPECT_FALSE(has(sandbox.state_text(), "\"phase\": \"image_ready\"")) << sandbox.state_text();
  // It still lists its editions: inspecting only reads.
  EXPECT_EQ(
      sandbox.run({"image", "inspect", sandbox.agent_path_text(served / "parts.swm")}).exit_status,
      0);
}

// Where the server answers ranges, the edition is checked before gigabytes come: the header,
// then the XML data, two small requests; an image without it is refused before the download.
TEST(ImagePull, TheEditionIsCheckedBeforeTheDownload) {
  Sandbox sandbox;
  fs::path dir = sandbox.work_dir() / "made";
  ASSERT_NO_FATAL_FAILURE(testing_support::make_wim(dir, "multi.wim", kHomeAndPro));
  const std::string image = read_file_bytes(dir / "multi.wim");
  testing_support::RangeServer server(image);

  auto refused =
      sandbox.run({"image", "pull", "--sku", "win11-edu-x64", "--url", server.url("/multi.wim")});
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_TRUE(refused.err.starts_with("error: image has no Windows 11 Education x64: it holds 1 "))
      << refused.err;
  auto asked = server.ranges_asked();
  ASSERT_EQ(asked.size(), 2u) << "the header and the XML data, nothing more";
  EXPECT_EQ(asked[0], "bytes=0-207");
  EXPECT_LT(server.body_bytes_sent(), 64u << 10) << "no more than the header and the XML data";
  EXPECT_FALSE(fs::exists(sandbox.data_dir() / "images" / "win11-edu-x64.wim.part"));

  server.reset_counts();
  auto pulled =
      sandbox.run({"image", "pull", "--sku", "win11-pro-x64", "--url", server.url("/multi.wim")});
  ASSERT_EQ(pulled.exit_status, 0) << pulled.err;
  EXPECT_EQ(server.ranges_asked().size(), 3u) << "the two small ranges, then the download";
  EXPECT_LT(server.body_bytes_sent(), image.size() + (64u << 10));
  EXPECT_TRUE(has(sandbox.state_text(), "\"image_index\": 2,")) << sandbox.state_text();

  // A server without ranges answers the first request whole: it is ended at its head, and the
  // verified download decides. (Without the image verified before: else it is taken from it.)
  fs::remove(sandbox.data_dir() / "images" / "win11-pro-x64.wim.verified");
  testing_support::RangeServer::Faults faults;
  faults.ignore_ranges = true;
  server.set_faults(faults);
  server.reset_counts();
  auto whole =
      sandbox.run({"image", "pull", "--sku", "win11-edu-x64", "--url", server.url("/multi.wim")});
  EXPECT_EQ(whole.exit_status, 1);
  EXPECT_TRUE(whole.err.starts_with("error: image has no Windows 11 Education x64")) << whole.err;
  EXPECT_EQ(server.ranges_asked().size(), 2u) << "the refused probe, then the download";
}

// Two editions of one image (one URL, one checksum) download once: the second pull takes a
// second name of the file the first verified and reads only its metadata, also while the first
// still downloads; a file changed since it was verified is downloaded again.
TEST(ImagePull, TwoEditionsOfOneImageDownloadOnce) {
  Sandbox sandbox;
  fs::path dir = sandbox.work_dir() / "made";
  ASSERT_NO_FATAL_FAILURE(testing_support::make_wim(dir, "multi.wim", kHomeAndPro));
  const std::string image = read_file_bytes(dir / "multi.wim");
  testing_support::RangeServer server(image);
  auto pull = [&](const std::string& sku) {
    return std::vector<std::string>{"image",    "pull",         "--sku",
                                    sku,        "--url",        server.url("/multi.wim"),
                                    "--sha256", server.sha256()};
  };
  ASSERT_EQ(sandbox.run(pull("win11-home-x64")).exit_status, 0);
  EXPECT_GE(server.body_bytes_sent(), image.size());
  server.reset_counts();
  auto second = sandbox.run(pull("win11-pro-x64"));
  ASSERT_EQ(second.exit_status, 0) << second.err;
  EXPECT_EQ(server.body_bytes_sent(), 0u) << "nothing fetched for the second edition";
  EXPECT_TRUE(has(second.out, "image index 2")) << second.out;
  fs::path images = sandbox.data_dir() / "images";
  EXPECT_TRUE(fs::equivalent(images / "win11-home-x64.wim", images / "win11-pro-x64.wim"))
      << "one file, two names";
  EXPECT_TRUE(has(sandbox.state_text(), "\"image_index\": 2,")) << sandbox.state_text();

  // Changed since it was verified: no longer taken as it is.
  write_file_bytes(images / "win11-home-x64.wim", "changed");
  fs::remove(images / "win11-pro-x64.wim");
  server.reset_counts();
  ASSERT_EQ(sandbox.run(pull("win11-pro-x64")).exit_status, 0);
  EXPECT_GE(server.body_bytes_sent(), image.size()) << "downloaded again";

  // At once: the second waits for the first's download and takes it.
  for (const char* sku : {"win11-home-x64", "win11-pro-x64"}) {
    fs::remove(images / (std::string(sku) + ".wim"));
    fs::remove(images / (std::string(sku) + ".wim.verified"));
  }
  testing_support::RangeServer::Faults slow;
  slow.bytes_per_second = image.size() / 2;  // about two seconds for the first
  server.set_faults(slow);
  server.reset_counts();
  testing_support::ProcessResult ended;
  std::thread first([&] { ended = sandbox.run(pull("win11-home-x64")); });
  // The second once the first is downloading.
  for (int i = 0; i < 600 && !fs::exists(images / "win11-home-x64.wim.part"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto other = sandbox.run(pull("win11-pro-x64"));
  first.join();
  EXPECT_EQ(ended.exit_status, 0) << ended.err;
  EXPECT_EQ(other.exit_status, 0) << other.err;
  EXPECT_TRUE(has(other.out, "waiting for another pull of the same image to end")) << other.out;
  EXPECT_LT(server.body_bytes_sent(), image.size() + (64u << 10)) << "one download for both";
  EXPECT_TRUE(fs::equivalent(images / "win11-home-x64.wim", images / "win11-pro-x64.wim"));
}

// Judged before any byte is fetched: what is no http or https address, and a SKU nothing
// describes without the EDITIONID to look for.
TEST(ImagePull, RefusedBeforeAnyRequest) {
  Sandbox sandbox;
  testing_support::RangeServer server("an image");
  struct Case {
    const char* why;
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {"no address",
       {"--sku", "win11-pro-x64", "--url", "notaurl"},
       "error: not an http or https address: notaurl"},
      {"ftp",
       {"--sku", "win11-pro-x64", "--url", "ftp://127.0.0.1/a.wim"},
       "error: not an http or https address"},
      {"an unknown SKU without --edition-id",
       {"--sku", "custom-x64", "--url", server.url("/a.wim")},
       "error: nothing says which edition custom-x64 is: give --edition-id"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::vector<std::string> args{"image", "pull"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto result = sandbox.run(args);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_TRUE(result.err.starts_with(c.says)) << result.err;
  }
  EXPECT_EQ(server.requests(), 0u) << "nothing was asked of the server";
}

}  // namespace
