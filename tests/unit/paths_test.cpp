/*
 * Checks where the agent keeps its files, as decided by environment variables, and how its
 * directories are made. The data directory and the kit root are worked out separately, but the kit
 * root falls back to the data directory when PROGRAMDATA is unset. The ensure functions then
 * create the directories on disk, and their errors name the one that failed.
 */
#include "agent/paths.hpp"

#include <gtest/gtest.h>

#include "support/agent_sandbox.hpp"
#include "support/temp_env.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::write_file_bytes;

TEST(Paths, DataDirFallsBackToTheWorkingDirectory) {
  ScopedEnv env;
  // Both are cleared first because the machine running the tests may have them set, which would
  // hide the last fallback.
  env.set("XDG_DATA_HOME", std::nullopt);
  env.set("HOME", std::nullopt);
  EXPECT_EQ(paths::data_dir(), fs::path(".") / "corvane");
  env.set("HOME", "/home/u");
  EXPECT_EQ(paths::data_dir(), fs::path("/home/u/.local/share/corvane"));
  // A relative path here is passed over, so the result is still the one derived from HOME.
  env.set("XDG_DATA_HOME", "relative/ignored");
  EXPECT_EQ(paths::data_dir(), fs::path("/home/u/.local/share/corvane"));
  env.set("XDG_DATA_HOME", "/data");
  EXPECT_EQ(paths::data_dir(), fs::path("/data/corvane"));
  EXPECT_EQ(paths::log_path(), fs::path("/data/corvane/logs/agent.log"));
}

TEST(Paths, KitRootFollowsProgramDataElseTheDataDir) {
  ScopedEnv env;
  env.set("XDG_DATA_HOME", "/data");
  env.set("PROGRAMDATA", "/pd");
  EXPECT_EQ(paths::kit_root(), fs::path("/pd/Halvane"));
  EXPECT_EQ(paths::job_dir(), fs::path("/pd/Halvane/job"));
  EXPECT_EQ(paths::pe_download_path(), fs::path("/pd/Halvane/pe-download.zip"));
  env.set("PROGRAMDATA", std::nullopt);
  EXPECT_EQ(paths::kit_root(), fs::path("/data/corvane/Halvane"));
}

TEST(Paths, EnsureDataDirTwiceAndItsSubdirectoryErrorNamesIt) {
  TempDir dir;
  ScopedEnv env;
  env.set("XDG_DATA_HOME", dir.path().string());
  ASSERT_TRUE(paths::ensure_data_dir());
  auto again = paths::ensure_data_dir();
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, dir.path() / "corvane");

  // The empty directory from the calls above has to go before a file can take its name.
  fs::remove(dir.path() / "corvane" / "logs");
  write_file_bytes(dir.path() / "corvane" / "logs", "a file in the way");
  auto blocked = paths::ensure_data_dir();
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().outermost(), "create " + (dir.path() / "corvane" / "logs").string())
      << blocked.error().render();
}

TEST(Paths, EnsureKitDirsStopsAtTheFirstFailureInOrder) {
  TempDir dir;
  ScopedEnv env;
  env.set("PROGRAMDATA", dir.path().string());
  write_file_bytes(dir.path() / "Halvane" / "job", "a file in the way");
  auto made = paths::ensure_kit_dirs();
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().outermost(), "create " + (dir.path() / "Halvane" / "job").string());
  // pe and images come before job and are left in place when it fails; logs comes after it and is
  // not attempted.
  EXPECT_TRUE(fs::is_directory(dir.path() / "Halvane" / "pe"));
  EXPECT_TRUE(fs::is_directory(dir.path() / "Halvane" / "images"));
  EXPECT_FALSE(fs::exists(dir.path() / "Halvane" / "logs"));
}

}  // namespace
