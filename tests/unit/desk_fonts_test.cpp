// Which font file the window takes, the atlas it makes, and when the window draws.

#include <gtest/gtest.h>
#include <imgui.h>

#include "desk/catalog.hpp"
#include "desk/font_choice.hpp"
#include "desk/frame_pacing.hpp"
#include "desk/machine_overview.hpp"
#include "desk/ui/fonts.hpp"
#include "desk/ui/texts.hpp"
#include "support/agent_sandbox.hpp"
#include "support/temp_env.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::write_file_bytes;

const fs::path kDebianFont = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";

TEST(FontChoice, TheFirstUsableCandidate) {
  testing_support::TempDir dir;
  write_file_bytes(dir.path() / "small.ttc", std::string(1024, 'f'));
  write_file_bytes(dir.path() / "just-over.ttc", std::string(1025, 'f'));
  write_file_bytes(dir.path() / "broken.ttc", std::string(4096, 'x'));
  write_file_bytes(dir.path() / "good font.ttc", std::string(2048, 'g'));
  auto usable = [](std::string_view bytes) { return bytes.front() != 'x'; };
  struct Case {
    const char* why;
    std::vector<std::string> files;
    std::optional<std::string> chosen;
  } cases[] = {
      {"1024 bytes is too small, 1025 is not", {"missing.ttc", "small.ttc", "just-over.ttc"}, "just-over.ttc"},
      {"a file the toolkit cannot read is skipped", {"broken.ttc", "good font.ttc"}, "good font.ttc"},
      {"none", {"missing.ttc", "small.ttc", "broken.ttc"}, std::nullopt},
  };
  for (const auto& c : cases) {
    std::vector<fs::path> candidates;
    for (const auto& file : c.files) candidates.push_back(dir.path() / file);
    auto choice = desk::choose_cjk_font(candidates, usable);
    ASSERT_EQ(choice.has_value(), c.chosen.has_value()) << c.why;
    if (choice) {
      EXPECT_EQ(choice->path, dir.path() / *c.chosen) << c.why;
    }
  }
  EXPECT_EQ(desk::cjk_font_name("C:\\Windows\\Fonts\\msyh.ttc"), "cjk-C:_Windows_Fonts_msyh_ttc");
  EXPECT_EQ(desk::cjk_font_name("C:\\Windows\\Fonts\\msyhbd.ttc"), "cjk-C:_Windows_Fonts_msyhbd_ttc");
  EXPECT_EQ(desk::cjk_font_name("/a b/c.d"), "cjk-_a_b_c_d");
  EXPECT_FALSE(desk::ui::is_usable_font(std::string(4096, 'x')));
  EXPECT_FALSE(desk::ui::is_usable_font(""));
  if (fs::exists(kDebianFont)) {
    EXPECT_TRUE(desk::ui::is_usable_font(testing_support::read_file_bytes(kDebianFont)));
  }
}

// Every fixed text, the built-in catalog, the overview and the common Chinese set fit an atlas
// of 2048 × 2048; a glyph that comes later is added by one rebuild.
TEST(Fonts, TheAtlasHoldsEveryTextAndGrowsWhenAsked) {
  if (!fs::exists(kDebianFont)) GTEST_SKIP() << "no CJK font here";
  ImGui::CreateContext();
  {
    auto choice = desk::choose_cjk_font({kDebianFont}, desk::ui::is_usable_font);
    ASSERT_TRUE(choice);
    desk::ui::Fonts fonts(std::move(choice));
    for (const char* text : desk::ui::texts::kAll) fonts.add_text(text);
    auto editions = desk::parse_catalog(desk::builtin_catalog_text());
    for (const auto& edition : *editions) fonts.add_text(edition.group + edition.name + edition.arch);
    for (const auto& line : desk::default_overview_lines()) fonts.add_text(line);
    int height = fonts.build();
    EXPECT_LE(height, 2048);
    EXPECT_EQ(ImGui::GetIO().Fonts->TexWidth, 2048);
    EXPECT_NE(fonts.at(13.5f), fonts.at(14));

    fonts.note("安装到这台电脑");
    EXPECT_FALSE(fonts.rebuild_needed()) << "fixed texts are there from the start";
    fonts.note("镕");  // rare, outside the common set, in the file
    EXPECT_TRUE(fonts.rebuild_needed());
    fonts.build();
    EXPECT_FALSE(fonts.rebuild_needed());
    EXPECT_NE(fonts.at(22)->FindGlyphNoFallback(U'镕'), nullptr);
    fonts.note("\U0001F600");  // outside the basic plane: never asked for
    EXPECT_FALSE(fonts.rebuild_needed());
    fonts.release_font_bytes();
  }
  ImGui::DestroyContext();
}

TEST(FramePacer, DrawsOnlyWhileItMust) {
  using Clock = desk::FramePacer::Clock;
  desk::FramePacer pacer;
  auto now = Clock::now();
  for (std::uint32_t frame = 0; frame < desk::FramePacer::kStartupFrames; ++frame) {
    EXPECT_TRUE(pacer.continuous(false)) << "the first 40 frames";
    pacer.frame_drawn(now);
  }
  EXPECT_FALSE(pacer.continuous(false)) << "idle: wait for input";
  EXPECT_TRUE(pacer.continuous(true)) << "while a flow runs";
  EXPECT_EQ(pacer.next_frame(), now + desk::FramePacer::kFrameTime) << "about 60 a second";
  pacer.input_seen();
  for (std::uint32_t frame = 0; frame < desk::FramePacer::kFramesAfterInput; ++frame) {
    EXPECT_TRUE(pacer.continuous(false)) << "a few frames after input";
    pacer.frame_drawn(now);
  }
  EXPECT_FALSE(pacer.continuous(false));
}

}  // namespace
