/*
 * Compares both renderings of the status report, text and JSON, with exact expected output, built
 * from one AgentConfig and one JobState.
 */
#include "agent/commands/status.hpp"

#include <gtest/gtest.h>

namespace {

TEST(StatusReport, TextShowsLastErrorOnlyWhenSet) {
  // The fourth value is a secret that neither report may reveal; the text also omits the image
  // path and hash.
  AgentConfig config{"id", "ORD", "http://c", "never shown"};
  JobState state{Phase::ImageReady,           "ok",        "win11", "/p", "abc",
                 "2026-01-01T00:00:00+00:00", std::nullopt};
  std::string text = status_text(config, state);
  EXPECT_EQ(text,
            "device_id:  id\norder:      ORD\nconsole:    http://c\nphase:      image_ready\n"
            "message:    ok\nimage_sku:  Some(\"win11\")\nupdated:    2026-01-01T00:00:00+00:00\n");
  EXPECT_EQ(text.find("never shown"), std::string::npos);
  // The error line comes last, after the updated time, and is missing altogether while unset.
  state.last_error = "disk full";
  EXPECT_TRUE(status_text(config, state).ends_with("\nlast_error: disk full\n"));
}

TEST(StatusReport, JsonSortsKeysAtEveryLevel) {
  AgentConfig config{"id", std::nullopt, "http://c", "never shown"};
  JobState state{Phase::Idle,  "waiting", std::nullopt, std::nullopt,
                 std::nullopt, "t",       std::nullopt};
  // The JSON instead keeps unset values as null, so its keys do not vary with the state.
  EXPECT_EQ(to_pretty_json(status_json(config, state)),
            "{\n  \"console_url\": \"http://c\",\n  \"device_id\": \"id\",\n  \"job\": {\n"
            "    \"image_path\": null,\n    \"image_sha256\": null,\n    \"image_sku\": null,\n"
            "    \"last_error\": null,\n    \"message\": \"waiting\",\n    \"phase\": \"idle\",\n"
            "    \"updated_at\": \"t\"\n  },\n  \"order_code\": null\n}");
}

}  // namespace
