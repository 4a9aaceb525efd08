/*
 * Checks the agent's record of its job, first as text and then on disk. The text tests turn a
 * JobState into JSON and back without touching a file. The others create an AgentHome first and
 * then go through save_state, load_state and set_phase, which share the state file; set_phase also
 * writes to the log.
 */
#include "agent/job_state.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "agent/paths.hpp"
#include "support/agent_sandbox.hpp"
#include "support/temp_env.hpp"

namespace {

using testing_support::AgentHome;
using testing_support::read_file_bytes;
using testing_support::write_file_bytes;

// The text is compared byte for byte, so a changed field order, a final line break or an unset
// field left out instead of written as null fails here. Reading it back must give an equal state.
TEST(JobStateFile, WritesFieldOrderNullsAndNoFinalBreak) {
  JobState state{Phase::ImageReady, "系统镜像已就绪",     "win11-pro-x64",
                 std::nullopt,      std::string(64, 'a'), "2026-03-01T08:15:02+00:00",
                 std::nullopt};
  EXPECT_EQ(to_pretty_json(job_state_json(state)),
            "{\n  \"phase\": \"image_ready\",\n  \"message\": \"系统镜像已就绪\",\n"
            "  \"image_sku\": \"win11-pro-x64\",\n  \"image_path\": null,\n  \"image_sha256\": \"" +
                std::string(64, 'a') +
                "\",\n  \"updated_at\": \"2026-03-01T08:15:02+00:00\",\n  \"last_error\": null\n}");
  EXPECT_EQ(*parse_job_state(to_pretty_json(job_state_json(state))), state);
}

// Fields may come in any order, an unknown key may even repeat, and an absent optional field reads
// as unset. A record with additions from another version thus stays readable.
TEST(JobStateFile, ReadsLeniently) {
  auto state = parse_job_state(
      R"({"updated_at": "t", "extra": [1], "message": "m", "phase": "failed", "last_error": "boom",)"
      R"( "extra": {"from": "a newer version"}})");
  ASSERT_TRUE(state) << state.error().render();
  EXPECT_EQ(state->phase, Phase::Failed);
  EXPECT_EQ(state->last_error, "boom");
  EXPECT_EQ(state->image_sku, std::nullopt);
}

// Leniency ends at the record's own fields: one that is required, of the wrong type or given twice
// is an error that names it. A null phase is a wrong type, not a missing field.
TEST(JobStateFile, RejectsWhatIsNotARecord) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"phase": "idle", "message": "m"})", "missing field `updated_at`"},
      {R"({"message": "m", "updated_at": "t"})", "missing field `phase`"},
      {R"({"phase": null, "message": "m", "updated_at": "t"})",
       "invalid type: null, expected a string for `phase`"},
      {R"({"phase": "idle", "message": "m", "updated_at": "t", "image_sku": 3})",
       "invalid type: integer `3`, expected a string for `image_sku`"},
      {R"(["idle"])", "invalid type: sequence, expected a map"},
      {R"({"phase": "idle", "message": "m", "updated_at": "t", "phase": "failed"})",
       "duplicate field `phase`"},
  };
  for (const auto& c : cases) {
    auto state = parse_job_state(c.text);
    ASSERT_FALSE(state) << c.text;
    EXPECT_EQ(state.error().render(), c.error);
  }
}

TEST(JobStateRecord, SetPhaseKeepsImageFieldsAndClearsTheError) {
  AgentHome home;
  // Every field is filled so that the test can tell what set_phase carries over from the saved
  // record, what it replaces and what it clears.
  JobState before{Phase::Failed, "x", "sku", "/img", std::string(64, 'b'), "t", "boom"};
  ASSERT_TRUE(save_state(before));
  auto set = set_phase(Phase::Prepared, "prepared ok");
  ASSERT_TRUE(set) << set.error().render();
  EXPECT_EQ(set->last_error, std::nullopt);
  EXPECT_EQ(set->image_path, "/img");

  auto loaded = load_state();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->phase, Phase::Prepared);
  EXPECT_EQ(loaded->message, "prepared ok");
  EXPECT_EQ(loaded->image_sku, "sku");
  EXPECT_EQ(loaded->image_sha256, std::string(64, 'b'));
  EXPECT_EQ(loaded->last_error, std::nullopt);
  EXPECT_NE(loaded->updated_at, "t");

  // One change of phase leaves two log entries: the phase with the caller's message, then an
  // activity line in fixed words of its own, which must come last.
  std::string log = read_file_bytes(paths::log_path());
  EXPECT_NE(log.find("] phase=prepared msg=prepared ok\n"), std::string::npos) << log;
  EXPECT_TRUE(log.ends_with("] activity: 安装环境已就绪\n")) << log;
}

TEST(JobStateRecord, SaveLeavesNoTemporaryFilesAndKeepsTheCallersStamp) {
  AgentHome home;
  JobState state = default_job_state();
  state.updated_at = "caller";
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(save_state(state));
  // The caller's object stays as it was, whatever stamp the saved file carries.
  EXPECT_EQ(state.updated_at, "caller");
  int files = 0;
  // Three saves must end in one file, so each replaces the one before and leaves nothing beside
  // it.
  for (const auto& entry : std::filesystem::directory_iterator(home.data_dir()))
    files += entry.is_regular_file();
  EXPECT_EQ(files, 1);
}

TEST(JobStateRecord, FailedWriteNamesThePath) {
  AgentHome home;
  std::filesystem::create_directories(paths::job_state_path());  // a directory in the way
  auto saved = save_state(default_job_state());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().outermost(), "write " + paths::job_state_path().string());
}

// The state is saved before the log is written. An error from set_phase therefore does not mean
// that the old phase still stands: here the file already says Installing.
TEST(JobStateRecord, SetPhaseReportsALogFailureAfterSaving) {
  AgentHome home;
  std::filesystem::create_directories(paths::log_path());  // "agent.log" is a directory
  auto set = set_phase(Phase::Installing, "going");
  EXPECT_FALSE(set);
  EXPECT_EQ(load_state()->phase, Phase::Installing);
}

}  // namespace
