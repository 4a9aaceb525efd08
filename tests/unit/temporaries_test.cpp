// The temporary files that writes make beside their destination: taken away when the program
// ends in the middle of one, and when an earlier run left one behind.

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/platform.hpp"
#include "support/agent_sandbox.hpp"
#include "support/temp_env.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::write_file_bytes;

// The window closes while a worker writes the agent: nothing half-written stays, and no write
// starts after. In a child process, as the ending is for good.
TEST(Temporaries, AnEndingProgramLeavesNoHalfWrittenFile) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testing_support::TempDir dir;
  const fs::path agent = dir.path() / "corvane";
  EXPECT_EXIT(
      {
        auto file = platform::File::create(agent);
        if (!file || !file->write_all(std::string(1 << 20, 'a'))) std::_Exit(2);
        platform::remove_unfinished_temporaries();
        bool empty_now = fs::is_empty(dir.path());
        bool close_failed = !file->close();
        bool later_refused = !platform::write_file_atomic(dir.path() / "later", "x");
        std::_Exit(empty_now && close_failed && later_refused && fs::is_empty(dir.path()) ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(Temporaries, WhatEarlierRunsLeftIsRemovedWhenStale) {
  testing_support::TempDir dir;
  const fs::path agent = dir.path() / "corvane";
  struct Case {
    const char* name;
    bool old;
    bool removed;
  } cases[] = {
      {"corvane.0123456789abcdef.tmp", true, true},
      {"corvane.0123456789abcdef.tmp.x", true, false},
      {"corvane.0123456789abcdeg.tmp", true, false},  // not sixteen hexadecimal digits
      {"corvane.0123456789abcde.tmp", true, false},
      {"other.0123456789abcdef.tmp", true, false},
      {"corvane.fedcba9876543210.tmp", false, false},  // maybe another window writing now
      {"corvane", true, false},
  };
  for (const auto& c : cases) {
    write_file_bytes(dir.path() / c.name, "half");
    if (c.old)
      fs::last_write_time(dir.path() / c.name,
                          fs::file_time_type::clock::now() - std::chrono::hours(1));
  }
  platform::remove_stale_temporaries(agent, std::chrono::minutes(1));
  for (const auto& c : cases) EXPECT_EQ(!fs::exists(dir.path() / c.name), c.removed) << c.name;
}

}  // namespace
