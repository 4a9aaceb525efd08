// image inspect on image files made by wimlib-imagex: a multi-edition .wim, its solid .esd, the
// parts of a split .swm, and files that are no image.

#include <gtest/gtest.h>

#include "common/progress_text.hpp"
#include "support/agent_sandbox.hpp"
#include "support/patterned_bytes.hpp"
#include "support/process.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::Sandbox;
using testing_support::write_file_bytes;

// The tests write a small file tree, have wimlib-imagex turn it into a .wim with two editions, a
// solid .esd and a split .swm, and compare what image inspect prints for them with fixed text. The
// imagex helper runs the tool and make_images calls it in a set order, since each later file is
// derived from multi.wim. The size here feeds both the tree and the expected totals.
constexpr std::size_t kFileSize = 1 << 20;

// Runs wimlib-imagex in `dir`; the test fails when it does.
void imagex(const fs::path& dir, std::vector<std::string> args) {
  args.insert(args.begin(), "/usr/bin/wimlib-imagex");
  testing_support::ProcessOptions options{{{"PATH", "/usr/bin:/bin"}}, dir};
  auto result = testing_support::run_process(args, options);
  // This ends only imagex, not make_images. The failure still counts in the test's
  // ASSERT_NO_FATAL_FAILURE around make_images, which stops the test there.
  ASSERT_EQ(result.exit_status, 0) << result.err;
}

// Home at index 1 and Pro at 2, three files of 1 MiB each (so that a split has parts), then the
// same as a solid ESD and split in parts of 1 MB.
void make_images(const fs::path& dir) {
  // The second argument differs for each file because a WIM stores equal contents once: three
  // identical files would leave the split only one file's data to divide.
  for (int i = 0; i < 3; ++i) {
    write_file_bytes(dir / "tree" / ("f" + std::to_string(i)),
                     testing_support::patterned_bytes(kFileSize, i + 1));
  }
  // Each property is a flag and a NAME=VALUE argument of its own. No minor version is set, yet the
  // listing expects 10.0.22631, so inspect fills the gap with 0.
  auto properties = [](const char* edition, const char* build) {
    return std::vector<std::string>{
        "--image-property", std::string("WINDOWS/EDITIONID=") + edition,
        "--image-property", "WINDOWS/ARCH=9",
        "--image-property", "WINDOWS/VERSION/MAJOR=10",
        "--image-property", std::string("WINDOWS/VERSION/BUILD=") + build,
        "--image-property", "WINDOWS/INSTALLATIONTYPE=Client",
        "--image-property", "WINDOWS/LANGUAGES/DEFAULT=zh-CN"};
  };
  auto with = [](std::vector<std::string> head, const std::vector<std::string>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  // Capture creates the file and gives Home index 1; the append after it gives Pro index 2.
  // Swapping them would swap the expected lines.
  imagex(dir,
         with({"capture", "tree", "multi.wim", "Windows 11 Home"}, properties("Core", "22631")));
  imagex(dir, with({"append", "tree", "multi.wim", "Windows 11 Pro"},
                   properties("Professional", "22631")));
  imagex(dir, {"export", "multi.wim", "all", "solid.esd", "--solid"});
  // The last argument is the part size in MB: about 3 MB of data cannot fit in one part of 1.
  imagex(dir, {"split", "multi.wim", "parts.swm", "1"});
  ASSERT_TRUE(fs::exists(dir / "parts2.swm")) << "the split made more than one part";
}

TEST(ImageInspect, ListsTheEditionsOfEachKindOfImageFile) {
  Sandbox sandbox;
  ASSERT_NO_FATAL_FAILURE(make_images(sandbox.work_dir()));
  // Both images are taken from the same tree and share its stored data, yet each counts in full: 3
  // x 1,048,576 = 3,145,728 bytes.
  const std::string size = format_byte_count(3 * kFileSize);
  const std::string listing = "1  Windows 11 Home  (Core, x64, 10.0.22631, zh-CN, Client, " + size +
                              ")\n2  Windows 11 Pro  (Professional, x64, 10.0.22631, " +
                              "zh-CN, Client, " + size + ")\n";
  for (const char* file : {"multi.wim", "solid.esd", "parts.swm"}) {
    auto result = sandbox.run({"image", "inspect", file});
    EXPECT_EQ(result.exit_status, 0) << file << ": " << result.err;
    EXPECT_EQ(result.out, listing) << file;
  }
  auto json = sandbox.run({"image", "inspect", "multi.wim", "--json"});
  ASSERT_EQ(json.exit_status, 0) << json.err;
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
      std::to_string(3 * kFileSize) +
      ",\n"
      "      \"version\": \"10.0.22631\"\n"
      "    }\n";
  // Only Pro's entry is searched for, so the rest of the JSON may change without failing this
  // test.
  EXPECT_NE(json.out.find(second), std::string::npos) << json.out;
}

TEST(ImageInspect, WhatIsNoImageOrNotItsFirstPart) {
  Sandbox sandbox;
  ASSERT_NO_FATAL_FAILURE(make_images(sandbox.work_dir()));
  write_file_bytes(sandbox.work_dir() / "notes.txt", "not an image\n");
  // A later part has no metadata, notes.txt has 13 bytes, and tree is the folder the images were
  // captured from, which fails already when it is opened.
  struct Case {
    const char* file;
    std::string error;
  } cases[] = {
      {"parts2.swm",
       "error: inspect parts2.swm: part 2 of a split image: its metadata is in part 1\n"},
      {"notes.txt", "error: inspect notes.txt: too short for a header\n"},
      {"tree", "error: open tree: "},
  };
  for (const auto& c : cases) {
    auto result = sandbox.run({"image", "inspect", c.file});
    EXPECT_EQ(result.exit_status, 1) << c.file;
    EXPECT_TRUE(result.err.starts_with(c.error)) << c.file << ": " << result.err;
    EXPECT_EQ(result.out, "") << c.file;
  }
}

}  // namespace
