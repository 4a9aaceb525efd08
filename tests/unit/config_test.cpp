/*
 * Checks the agent's configuration as JSON text and as a file on disk. The first tests only parse
 * and print; the later ones each set up an AgentHome, then load and save through the path the
 * agent uses.
 */
#include "agent/config.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "agent/paths.hpp"
#include "support/agent_sandbox.hpp"
#include "support/temp_env.hpp"

namespace {

using testing_support::AgentHome;
using testing_support::read_file_bytes;
using testing_support::write_file_bytes;

// An unset order code is written as null rather than left out, and reads back as unset.
TEST(ConfigFile, RoundTripsInFieldOrder) {
  AgentConfig config{"id-1", std::nullopt, "http://127.0.0.1:8787/", "tok"};
  std::string text = to_pretty_json(agent_config_json(config));
  EXPECT_EQ(text,
            "{\n  \"device_id\": \"id-1\",\n  \"order_code\": null,\n"
            "  \"console_url\": \"http://127.0.0.1:8787/\",\n  \"device_token\": \"tok\"\n}");
  EXPECT_EQ(*parse_agent_config(text), config);
}

TEST(ConfigFile, RequiresIdAndConsole) {
  EXPECT_EQ(parse_agent_config(R"({"device_id": "d"})").error().render(),
            "missing field `console_url`");
  EXPECT_EQ(parse_agent_config(R"({"console_url": "u"})").error().render(),
            "missing field `device_id`");
  EXPECT_EQ(parse_agent_config(R"({"device_id": "a", "console_url": "u", "device_id": "b"})")
                .error()
                .render(),
            "duplicate field `device_id`");
  // Only presence is checked: an empty id and an address without a scheme pass. Unknown keys are
  // ignored even when repeated, unlike the known one above.
  auto minimal = parse_agent_config(
      R"({"device_id": "", "console_url": "no-scheme", "more": true, "more": 2})");
  ASSERT_TRUE(minimal);
  EXPECT_EQ(minimal->order_code, std::nullopt);
  EXPECT_EQ(minimal->device_token, std::nullopt);
}

TEST(ConfigRecord, FirstUseMakesAnIdentityThatStays) {
  AgentHome home;
  auto first = load_config();
  ASSERT_TRUE(first) << first.error().render();
  EXPECT_TRUE(std::regex_match(first->device_id, std::regex("[0-9a-f-]{36}")));
  EXPECT_EQ(first->console_url, "http://127.0.0.1:8787");
  // Equality shows that the first load stored its new id; otherwise this one would make another.
  auto second = load_config();
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, *first);
}

TEST(ConfigRecord, TheTokenFileIsTheOwnersAlone) {
  AgentHome home;
  ASSERT_TRUE(save_config(AgentConfig{"d", "o", "u", "secret-token"}));
  struct stat info {};
  ASSERT_EQ(stat(paths::config_path().c_str(), &info), 0);
  // The mask strips the file type bits from st_mode, leaving read and write for the owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0600);
}

// Loading tolerates the unknown key but AgentConfig has no place for it, so saving writes the file
// without it.
TEST(ConfigRecord, ExtraKeysDisappearOnTheNextSave) {
  AgentHome home;
  write_file_bytes(paths::config_path(), R"({"device_id": "d", "console_url": "u", "legacy": 1})");
  auto config = load_config();
  ASSERT_TRUE(config);
  ASSERT_TRUE(save_config(*config));
  EXPECT_EQ(read_file_bytes(paths::config_path()).find("legacy"), std::string::npos);
}

}  // namespace
