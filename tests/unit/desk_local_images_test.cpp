// The Windows images the client finds by itself: where it looks, how far, and what it makes of
// what the agent read.

#include <gtest/gtest.h>

#include "desk/local_images.hpp"
#include "desk/texts.hpp"
#include "support/temp_env.hpp"

namespace {

namespace fs = std::filesystem;
using desk::find_image_files;
using desk::ImageSearchLimits;

void touch(const fs::path& path) {
  // The folders come first, as ofstream creates a file but not the folders above it.
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "x";
}

// Paths are made relative to the root and sorted, because a directory is listed in no fixed order.
// Duplicates are kept, so a file found twice fails the comparison.
std::vector<std::string> names(const std::vector<fs::path>& found, const fs::path& root) {
  std::vector<std::string> relative;
  for (const fs::path& path : found) relative.push_back(path.lexically_relative(root).string());
  std::sort(relative.begin(), relative.end());
  return relative;
}

// a/b/deep.iso lies two folders down and is found, a/b/c/too-deep.iso lies three down and is not.
// parts2.swm gives way to parts.swm, while other9.swm stays because no other.swm is beside it.
TEST(LocalImages, TheSearchLooksTwoFoldersDownAndFollowsNoLink) {
  testing_support::TempDir dir, elsewhere;
  fs::path root = dir.path();
  for (const char* file :
       {"Win11.ISO", "install.wim", "solid.esd", "a/b/deep.iso", "a/b/c/too-deep.iso", "parts.swm",
        "parts2.swm", "other9.swm", "notes.txt", "a/x.iso.part"})
    touch(root / file);
  touch(elsewhere.path() / "behind-a-link.iso");
  // The file behind this link would be only two folders down, so depth alone would not keep it
  // out.
  fs::create_directory_symlink(elsewhere.path(), root / "a" / "link");
  fs::create_symlink(root / "install.wim", root / "linked.wim");
  // The second root is the same folder spelled differently, so comparing the paths as given would
  // not reveal the repeat.
  auto found = find_image_files({root, root / "."});
  EXPECT_EQ(names(found, root),
            (std::vector<std::string>{"Win11.ISO", "a/b/deep.iso", "install.wim", "other9.swm",
                                      "parts.swm", "solid.esd"}))
      << "a later part beside its first is left out; each root and file once";
}

TEST(LocalImages, TheSearchStopsAtItsLimits) {
  testing_support::TempDir dir;
  for (int i = 0; i < 5; ++i) touch(dir.path() / ("image" + std::to_string(i) + ".iso"));
  struct Case {
    const char* why;
    ImageSearchLimits limits;
    std::size_t found;
  } cases[] = {
      {"no limit met", {2, 100, 10, std::chrono::seconds(5)}, 5},
      {"exactly as many files as kept", {2, 100, 5, std::chrono::seconds(5)}, 5},
      {"one file fewer kept", {2, 100, 4, std::chrono::seconds(5)}, 4},
      {"entries looked at", {2, 3, 10, std::chrono::seconds(5)}, 3},
      {"no time", {2, 100, 10, std::chrono::milliseconds(0)}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Only the number found is compared, since which files come before a limit depends on the
    // listing order. Every entry here is an image, so three entries looked at give three found.
    EXPECT_EQ(find_image_files({dir.path()}, c.limits).size(), c.found);
  }
}

TEST(LocalImages, WhatThePickerMakesOfAFile) {
  InspectReport whole;
  whole.images = {
      {1, "Windows 10 Pro", "", "Professional", "Client", "en-US", kArchX64, "10.0.19045", 1},
      {2, "Nameless", "", "", "Client", "", std::nullopt, "", 1}};
  // The copy differs from `whole` in its part count alone, so that count must be what turns its
  // two images into one entry with a problem.
  InspectReport split = whole;
  split.parts = 3;
  desk::LocalImageList list{
      {{"/d/win10.wim", whole}, {"/d/split.swm", split}, {"/d/junk.iso", {}}}};
  auto editions = desk::local_editions(list);
  // Two entries from win10.wim and one each from the other two files, in list order. The assertion
  // stops the test before the indexing below could run past the end.
  ASSERT_EQ(editions.size(), 4u);
  EXPECT_EQ(editions[0].group, "本地镜像：win10.wim");
  EXPECT_EQ(editions[0].name, "Windows 10 Pro");
  EXPECT_EQ(editions[0].arch, "64位");
  // The build is the last number of the version "10.0.19045".
  EXPECT_EQ(editions[0].build, 19045u);
  EXPECT_EQ(editions[0].kind, (SystemKind{WindowsRelease::Windows10, kArchX64}));
  EXPECT_EQ(editions[0].edition_id, "Professional");
  EXPECT_TRUE(editions[0].problem.empty());
  EXPECT_EQ(editions[0].sku, desk::local_sku("/d/win10.wim", 1));
  // Both come from the same file, so the image index, 1 or 2, has to be part of the sku.
  EXPECT_NE(editions[0].sku, editions[1].sku);
  EXPECT_EQ(editions[1].problem, desk::texts::kNoEditionNamed) << "nothing says which edition";
  EXPECT_FALSE(editions[1].kind);
  EXPECT_EQ(editions[2].problem, desk::texts::kSplitImagePart);
  EXPECT_EQ(editions[3].problem, desk::texts::kNotAnImage);
  // With no image to take a name from, the entry shows the file's name.
  EXPECT_EQ(editions[3].name, "junk.iso");
}

}  // namespace
