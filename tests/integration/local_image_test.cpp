// An install disc staged as the user's own image: read once, its image written out as it
// passes.

#include <gtest/gtest.h>

#include "agent/local_image.hpp"
#include "agent/wim/iso_source.hpp"
#include "common/sha256.hpp"
#include "support/temp_env.hpp"
#include "support/agent_sandbox.hpp"
#include "support/wim_images.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::read_file_bytes;

// Builds a disc in a temporary directory and checks it at two levels. The opened source must first
// say where the image lies inside the disc file, and the raw bytes at that offset must be the
// image. Staging must then write out those same bytes and return two checksums, one for the image
// and one for the disc around it.
TEST(LocalImage, ADiscIsReadOnceItsImageWrittenOutAsItPasses) {
  testing_support::TempDir dir;
  ASSERT_NO_FATAL_FAILURE(testing_support::make_install_disc(dir.path(), "install.iso"));
  const std::string& image = testing_support::home_and_pro_image();

  auto opened = wim::open_image_file(dir.path() / "install.iso");
  ASSERT_TRUE(opened) << opened.error().render();
  // `runs` is called on the disc type, hence the cast. The pointer is borrowed from `opened`,
  // which has to outlive it.
  auto* disc = dynamic_cast<wim::IsoSource*>(opened->get());
  ASSERT_NE(disc, nullptr);
  auto runs = disc->runs(16);
  ASSERT_TRUE(runs);
  ASSERT_EQ(runs->size(), 1u) << "a disc lays its image out in one piece";
  EXPECT_EQ((*runs)[0].image_offset, 0u);
  EXPECT_EQ((*runs)[0].length, image.size());
  EXPECT_EQ(read_file_bytes(dir.path() / "install.iso").substr((*runs)[0].iso_offset, image.size()),
            image);
  EXPECT_FALSE(disc->runs(0)) << "more pieces than allowed: read through the file system";

  auto file = open_local_image(dir.path() / "install.iso");
  ASSERT_TRUE(file) << file.error().render();
  EXPECT_EQ(file->image_bytes, image.size());
  fs::create_directories(dir.path() / "images");
  auto staged = stage_local_image(*file, dir.path() / "images", "win11-pro-x64");
  ASSERT_TRUE(staged) << staged.error().render();
  EXPECT_TRUE(read_file_bytes(staged->staged) == image);
  // This digest covers the image alone, the next one the whole disc file, so the two cannot stand
  // in for each other.
  EXPECT_EQ(staged->staged_sha256, Sha256::hex(image));
  EXPECT_EQ(staged->source.sha256, Sha256::hex(read_file_bytes(dir.path() / "install.iso")));
}

}  // namespace
