/*
 * Checks the mapping between a Phase and its text in both directions. Parsing trims and
 * lower-cases the input before matching, and a failure carries the raw input as well as the
 * normalized form; display_message falls back on the label that phase_label gives.
 */
#include "wire/phase.hpp"

#include <gtest/gtest.h>

namespace {

TEST(ParsePhase, AcceptsWireNamesAliasesAnyCaseAndSpace) {
  struct Case {
    const char* text;
    Phase phase;
  } cases[] = {
      {"idle", Phase::Idle},
      {"image_ready", Phase::ImageReady},
      {" WinPE ", Phase::PeRunning},
      {"pe", Phase::PeRunning},
      {"APPLYING", Phase::ApplyingImage},
      {"apply", Phase::ApplyingImage},
      {"\tCompleted\n", Phase::Completed},
      {"FAILED", Phase::Failed},
  };
  for (const auto& c : cases) {
    auto parsed = parse_phase(c.text);
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(*parsed, c.phase) << c.text;
  }
}

TEST(ParsePhase, RejectsWithTheRawTextAndTheNormalizedOne) {
  // Normalizing does not repair spelling: " Image Ready" becomes "image ready", whose inner blank
  // still differs from the underscore in image_ready, and full-width letters are not folded to
  // ASCII.
  for (const char* text : {"pe-running", "done", "", " Image Ready", "ｉｄｌｅ"}) {
    auto parsed = parse_phase(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error().messages().size(), 2u);
    EXPECT_EQ(parsed.error().outermost(), std::string("unknown phase: ") + text);
  }
  // The raw text keeps its blanks, hence the two spaces after the first colon.
  EXPECT_EQ(parse_phase(" Pe-Running ").error().render(),
            "unknown phase:  Pe-Running : unknown variant `pe-running`, expected one of `idle`, "
            "`registered`, `image_pulling`, `image_ready`, `preparing`, `prepared`, `installing`, "
            "`pe_running`, `applying_image`, `completed`, `failed`");
}

TEST(Phase, WireNamesAndLabelsFollowTheOrder) {
  EXPECT_EQ(wire_name(Phase::Idle), "idle");
  EXPECT_EQ(wire_name(Phase::Failed), "failed");
  EXPECT_EQ(phase_label(Phase::Idle), "等待操作");
  EXPECT_EQ(phase_label(Phase::Prepared), "安装环境已就绪");
  EXPECT_EQ(phase_label(Phase::ApplyingImage), "正在写入系统");
  EXPECT_EQ(phase_label(Phase::Failed), "操作未完成");
  // The cast needs enumerators numbered from 0 without gaps, in step with kPhaseWireNames.
  for (std::size_t i = 0; i < kPhaseWireNames.size(); ++i) {
    auto phase = static_cast<Phase>(i);
    EXPECT_EQ(*parse_phase(wire_name(phase)), phase);
  }
}

TEST(DisplayMessage, ChineseMessagesShowThemselvesOthersTheLabel) {
  EXPECT_EQ(display_message(Phase::Prepared, "prepared ok"), "安装环境已就绪");
  EXPECT_EQ(display_message(Phase::Prepared, ""), "安装环境已就绪");
  EXPECT_EQ(display_message(Phase::ImagePulling, "下载 win11"), "下载 win11");
  EXPECT_EQ(display_message(Phase::ImagePulling, "ダウンロード"), "正在下载系统");
}

}  // namespace
