// Which font file the window takes, the atlas it makes, and when the window draws.

#include <gtest/gtest.h>
#include <cfloat>
#include <imgui.h>

#include "common/text.hpp"
#include "desk/catalog.hpp"
#include "desk/font_choice.hpp"
#include "desk/frame_pacing.hpp"
#include "desk/machine_overview.hpp"
#include "desk/ui/fonts.hpp"
#include "desk/ui/frame.hpp"
#include "desk/ui/known_texts.hpp"
#include "desk/texts.hpp"
#include "support/agent_sandbox.hpp"
#include "support/temp_env.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::write_file_bytes;

const fs::path kDebianFont = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";

std::string utf8_of(char32_t c) {
  std::string text;
  append_utf8(text, c);
  return text;
}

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
      {"1024 bytes is too small, 1025 is not",
       {"missing.ttc", "small.ttc", "just-over.ttc"},
       "just-over.ttc"},
      {"a file the toolkit cannot read is skipped",
       {"broken.ttc", "good font.ttc"},
       "good font.ttc"},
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
  EXPECT_EQ(desk::cjk_font_name("C:\\Windows\\Fonts\\msyhbd.ttc"),
            "cjk-C:_Windows_Fonts_msyhbd_ttc");
  EXPECT_EQ(desk::cjk_font_name("/a b/c.d"), "cjk-_a_b_c_d");
  EXPECT_FALSE(desk::ui::is_usable_font(std::string(4096, 'x')));
  EXPECT_FALSE(desk::ui::is_usable_font(""));
  if (fs::exists(kDebianFont)) {
    EXPECT_TRUE(desk::ui::is_usable_font(testing_support::read_file_bytes(kDebianFont)));
  }
}

// Every fixed text, the built-in catalog, the overview and the common Chinese set fit an atlas
// of 2048 × 2048; a glyph that comes later is added by one rebuild, which reads the file again
// (its bytes are not kept between builds), and a file gone by then leaves the atlas as it was.
TEST(Fonts, TheAtlasHoldsEveryTextAndGrowsWhenAsked) {
  if (!fs::exists(kDebianFont)) GTEST_SKIP() << "no CJK font here";
  testing_support::TempDir dir;
  const fs::path font = dir.path() / "font.ttc";
  fs::copy_file(kDebianFont, font);
  auto choice = desk::choose_cjk_font({font}, desk::ui::is_usable_font);
  ASSERT_TRUE(choice);
  desk::ui::Fonts fonts(std::move(choice));
  ImGui::CreateContext(fonts.atlas());
  {
    for (const char* text : desk::texts::kAll) fonts.add_fixed(text);
    auto catalog = desk::parse_catalog(desk::builtin_catalog_text());
    for (const auto& edition : catalog->editions)
      fonts.add_outside(edition.group + edition.name + edition.arch);
    for (const auto& line : desk::default_overview_lines()) fonts.add_outside(line);
    ASSERT_TRUE(fonts.build());
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    EXPECT_LE(atlas->TexHeight, 2048);
    EXPECT_EQ(atlas->TexWidth, 2048);
    EXPECT_TRUE(atlas->ConfigData.empty()) << "no pointer into the let-go bytes";
    EXPECT_NE(fonts.at(13.5f), fonts.at(14));

    fonts.note("安装到这台电脑", 22);
    EXPECT_FALSE(fonts.rebuild_needed()) << "fixed texts are there from the start";
    fonts.note("\U0001F600", 13);  // outside the basic plane: never asked for
    EXPECT_FALSE(fonts.rebuild_needed());
    fonts.note("猫", 13.5f);
    EXPECT_FALSE(fonts.rebuild_needed()) << "the common set is there where outside text shows";
    fonts.note("镕", 13);  // rare, outside the common set, in the file
    EXPECT_TRUE(fonts.rebuild_needed());
    EXPECT_TRUE(fonts.build());
    EXPECT_FALSE(fonts.rebuild_needed());
    EXPECT_NE(fonts.at(22)->FindGlyphNoFallback(U'镕'), nullptr);

    fonts.note("\uE000", 14);  // private use: not in the file
    EXPECT_TRUE(fonts.rebuild_needed());
    EXPECT_FALSE(fonts.build()) << "nothing to add";
    fonts.note("\uE000", 14);
    EXPECT_FALSE(fonts.rebuild_needed()) << "known to be missing";

    fs::remove(font);
    fonts.note("鎏", 14);
    EXPECT_TRUE(fonts.rebuild_needed());
    EXPECT_FALSE(fonts.build()) << "the file is gone";
    EXPECT_NE(fonts.at(22)->FindGlyphNoFallback(U'镕'), nullptr) << "the atlas is kept";
    fonts.note("鎏", 14);
    EXPECT_FALSE(fonts.rebuild_needed()) << "not asked again";
  }
  ImGui::DestroyContext();
}

// The texts gathered at start-up are every text the first frames draw, on every screen and in
// every run state: a glyph found missing while drawing would cost a second build of the atlas.
TEST(Fonts, TheFirstAtlasHoldsWhatEveryScreenShows) {
  if (!fs::exists(kDebianFont)) GTEST_SKIP() << "no CJK font here";
  desk::ui::Fonts fonts(desk::choose_cjk_font({kDebianFont}, desk::ui::is_usable_font));
  ImGui::CreateContext(fonts.atlas());
  {
    ImGui::GetIO().IniFilename = nullptr;
    ImGui::GetIO().DisplaySize = ImVec2(1080, 720);
    auto catalog = desk::parse_catalog(desk::builtin_catalog_text());
    ASSERT_TRUE(catalog);
    desk::DeskApp app = desk::make_desk_app(*catalog, "");
    desk::ui::add_known_texts(app, fonts);
    ASSERT_TRUE(fonts.build());
    desk::ui::Actions actions;
    desk::ui::Ui ui{fonts, actions};
    struct Case {
      desk::Screen screen;
      desk::RunState state;
      bool confirming;
    } cases[] = {
        {desk::Screen::Reinstall, desk::RunState::Idle, false},
        {desk::Screen::Reinstall, desk::RunState::Idle, true},
        {desk::Screen::Usb, desk::RunState::Idle, true},
        {desk::Screen::RunLog, desk::RunState::Idle, false},
        {desk::Screen::Reinstall, desk::RunState::Running, false},
        {desk::Screen::Usb, desk::RunState::Done, false},
        {desk::Screen::Reinstall, desk::RunState::Failed, false},
    };
    for (const auto& c : cases) {
      app.screen = c.screen;
      app.run_state = c.state;
      app.pending_install.reset();
      // On the Usb screen a stick listed and chosen, as the confirmation needs one.
      desk::UsbDisk stick{"/dev/sdb", "SanDisk Ultra 29.8 GB", 32'015'679'488ull, "4C53"};
      app.usb_disks.result = desk::UsbDiskList{{stick}, {}};
      app.chosen_disk = stick.id;
      if (c.confirming) app.pending_install = desk::PendingInstall{0, app.target(), stick};
      for (int frame = 0; frame < 2; ++frame) {  // a modal shows on the frame after it opens
        ImGui::GetIO().DeltaTime = 1.0f / 60;
        ImGui::NewFrame();
        desk::ui::draw_frame(app, ui);
        ImGui::Render();
      }
      EXPECT_FALSE(fonts.rebuild_needed()) << "screen " << int(c.screen) << ", state "
                                           << int(c.state) << ", confirming " << c.confirming;
    }
  }
  ImGui::DestroyContext();
}

// Outside text adds at most the budget's glyphs, whatever it holds: 50,000 distinct characters
// of release notes leave an atlas that any graphics card takes, the rest drawn as the
// replacement mark. An atlas the card refuses never replaces the one drawn so far.
TEST(Fonts, OutsideTextCannotGrowTheAtlasPastItsBudget) {
  if (!fs::exists(kDebianFont)) GTEST_SKIP() << "no CJK font here";
  desk::ui::Fonts fonts(desk::choose_cjk_font({kDebianFont}, desk::ui::is_usable_font));
  ImGui::CreateContext(fonts.atlas());
  {
    for (const char* text : desk::texts::kAll) fonts.add_fixed(text);
    ASSERT_TRUE(fonts.build());
    std::string notes;
    for (char32_t c = 0x4E00; c < 0x4E00 + 20000; ++c) notes += utf8_of(c);  // CJK
    for (char32_t c = 0xAC00; c < 0xAC00 + 11000; ++c) notes += utf8_of(c);  // Hangul
    for (char32_t c = 0x3400; c < 0x3400 + 6000; ++c) notes += utf8_of(c);   // CJK extension A
    fonts.note(notes, 13);
    ASSERT_TRUE(fonts.rebuild_needed());
    ASSERT_TRUE(fonts.build());
    EXPECT_EQ(fonts.glyphs().outside_count(), desk::GlyphSet::kMostOutsideGlyphs);
    ImFontAtlas* atlas = fonts.atlas();
    EXPECT_EQ(ImGui::GetIO().Fonts, atlas) << "the context draws with the new atlas";
    EXPECT_LE(atlas->TexHeight, 4096) << "within what every graphics card takes";
    fonts.note(notes, 13);
    EXPECT_FALSE(fonts.rebuild_needed()) << "what was left out is not asked for again";
    EXPECT_NE(fonts.at(13)->FindGlyphNoFallback(0xFFFD), nullptr) << "the replacement mark";

    // A rare character the file has, beyond the budget: left out at once, no new atlas.
    ImFont* before = fonts.at(22);
    fonts.note("\u9FA0", 14);
    EXPECT_FALSE(fonts.build());
    EXPECT_EQ(fonts.at(22), before);
  }
  ImGui::DestroyContext();
}

TEST(Fonts, AnAtlasTheCardRefusesLeavesTheOldOne) {
  if (!fs::exists(kDebianFont)) GTEST_SKIP() << "no CJK font here";
  desk::ui::Fonts fonts(desk::choose_cjk_font({kDebianFont}, desk::ui::is_usable_font));
  ImGui::CreateContext(fonts.atlas());
  {
    fonts.add_fixed("安装");
    ASSERT_TRUE(fonts.build());
    ImFontAtlas* drawn = fonts.atlas();
    ImFont* font = fonts.at(22);
    fonts.note("镕", 22);
    int uploads = 0;
    EXPECT_FALSE(fonts.build([&](ImFontAtlas&) { return ++uploads, false; }));
    EXPECT_EQ(uploads, 1);
    EXPECT_EQ(fonts.atlas(), drawn);
    EXPECT_EQ(ImGui::GetIO().Fonts, drawn);
    EXPECT_EQ(fonts.at(22), font);
    fonts.note("镕", 22);
    EXPECT_FALSE(fonts.rebuild_needed()) << "refused glyphs are left out";
  }
  ImGui::DestroyContext();
}

// On a display at 150 % the glyphs are rasterised at 1.5 times their size and laid out at
// their size in units; a card that refuses the larger atlas leaves the old one, at its scale.
TEST(Fonts, AScaleRasterisesLargerAndLaysOutTheSame) {
  if (!fs::exists(kDebianFont)) GTEST_SKIP() << "no CJK font here";
  desk::ui::Fonts fonts(desk::choose_cjk_font({kDebianFont}, desk::ui::is_usable_font));
  ImGui::CreateContext(fonts.atlas());
  {
    fonts.add_fixed("安装此系统");
    ASSERT_TRUE(fonts.build());
    ImVec2 at_one = fonts.at(22)->CalcTextSizeA(22, FLT_MAX, 0, "安装此系统");
    const ImFontGlyph* glyph_at_one = fonts.at(22)->FindGlyphNoFallback(U'安');
    ASSERT_NE(glyph_at_one, nullptr);
    float height_at_one = glyph_at_one->Y1 - glyph_at_one->Y0;
    int width_at_one = ImGui::GetIO().Fonts->TexWidth;

    fonts.set_scale(1.5f);
    EXPECT_TRUE(fonts.rebuild_needed()) << "a new scale asks for a build";
    ASSERT_TRUE(fonts.build());
    EXPECT_FALSE(fonts.rebuild_needed());
    ImFont* font = fonts.at(22);
    EXPECT_FLOAT_EQ(font->FontSize, 33) << "rasterised at 22 × 1.5";
    EXPECT_FLOAT_EQ(font->Scale, 1 / 1.5f) << "drawn at 22 units";
    const ImFontGlyph* glyph = font->FindGlyphNoFallback(U'安');
    ASSERT_NE(glyph, nullptr);
    EXPECT_NEAR(glyph->Y1 - glyph->Y0, 1.5f * height_at_one, 1) << "pixels 1.5 times as high";
    ImVec2 at_scale = font->CalcTextSizeA(22, FLT_MAX, 0, "安装此系统");
    EXPECT_NEAR(at_scale.x, at_one.x, 2) << "the same width in units";
    EXPECT_EQ(ImGui::GetIO().Fonts->TexWidth, 2 * width_at_one)
        << "a wider atlas for larger glyphs";

    fonts.set_scale(2);
    EXPECT_FALSE(fonts.build([](ImFontAtlas&) { return false; })) << "the card refuses it";
    EXPECT_FLOAT_EQ(fonts.scale(), 1.5f) << "the atlas in use keeps its scale";
    EXPECT_EQ(fonts.at(22), font);
    EXPECT_FALSE(fonts.rebuild_needed()) << "not tried again every frame";
  }
  ImGui::DestroyContext();
}

// A catalog as large as one may be costs a frame what a small one costs: the groups are worked
// out once, and only the cards in view are drawn.
TEST(Fonts, ALargeCatalogDrawsOnlyWhatShows) {
  desk::ui::Fonts fonts(std::nullopt);
  ImGui::CreateContext(fonts.atlas());
  {
    ImGui::GetIO().IniFilename = nullptr;
    ImGui::GetIO().DisplaySize = ImVec2(1080, 720);
    ASSERT_TRUE(fonts.build());
    auto frame_cost = [&](std::size_t editions, std::size_t groups) {
      std::vector<desk::Edition> catalog;
      for (std::size_t i = 0; i < editions; ++i)
        catalog.push_back({"G" + std::to_string(i % groups), "n" + std::to_string(i), "s", "a"});
      desk::DeskApp app = desk::make_desk_app({std::move(catalog)}, "");
      desk::ui::Actions actions;
      desk::ui::Ui ui{fonts, actions};
      int vertices = 0;
      auto start = std::chrono::steady_clock::now();
      for (int frame = 0; frame < 3; ++frame) {
        ImGui::GetIO().DeltaTime = 1.0f / 60;
        ImGui::NewFrame();
        desk::ui::draw_frame(app, ui);
        ImGui::Render();
        vertices = ImGui::GetDrawData()->TotalVtxCount;
      }
      return std::pair{vertices, std::chrono::steady_clock::now() - start};
    };
    auto [small_vertices, small_time] = frame_cost(20, 1);
    auto [large_vertices, large_time] = frame_cost(desk::kMostEditions, desk::kMostGroups);
    auto [one_group_vertices, one_group_time] = frame_cost(desk::kMostEditions, 1);
    EXPECT_LT(large_vertices, small_vertices * 2) << "64 groups, their tabs scrolled";
    EXPECT_LT(one_group_vertices, small_vertices * 2) << "1,000 cards in one group, clipped";
    EXPECT_LT(large_time, std::chrono::milliseconds(300)) << "three frames";
    EXPECT_LT(one_group_time, std::chrono::milliseconds(300)) << "three frames";
    (void)small_time;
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
