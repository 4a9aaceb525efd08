// The wire between the agent and a console: what agents in the field already speak must not
// drift, and every record reads back as it was written.

#include <gtest/gtest.h>

#include "wire/command_payloads.hpp"
#include "wire/endpoints.hpp"
#include "wire/records.hpp"

namespace {

// Holds the protocol between agent and console to its present form: paths, JSON bodies and command
// payloads. Each record is written with to_json and read by its own reader, which must give back
// an equal value. Readers turn down wrong types, and check_command applies the limits to what a
// console queues. Paths are compared with literals, so that changing a constant fails here before
// it cuts off agents already installed.
TEST(Wire, ThePathsAgentsInTheFieldCall) {
  struct Case {
    std::string path;
    const char* spoken;
  } cases[] = {
      {std::string(wire::kRegisterPath), "/api/devices/register"},
      {std::string(wire::kHeartbeatPath), "/api/devices/heartbeat"},
      {std::string(wire::kProgressPath), "/api/devices/progress"},
      {std::string(wire::kClientReleasePath), "/api/client/release"},
      {wire::ack_path("c/1 x?"), "/api/commands/c%2F1%20x%3F/ack"},
  };
  // The id in the last case is percent-encoded, "/" as %2F, so that it stays a single segment of
  // the path.
  for (const Case& c : cases) EXPECT_EQ(c.path, c.spoken);

  // A router hands the decoded path back: the id comes out whole, a "/" in it too.
  EXPECT_EQ(wire::command_id_of_ack_path("/api/commands/c/1 x/ack"), "c/1 x");
  // In turn: an empty id, no "/ack" at the end, and a path outside the commands.
  for (const char* other : {"/api/commands//ack", "/api/commands/x", "/api/devices/heartbeat"})
    EXPECT_FALSE(wire::command_id_of_ack_path(other)) << other;
}

TEST(Wire, RequestsReadBackAsWritten) {
  wire::RegisterRequest registration{"dev-1", "ORD-1", "PC-01", "windows", "x86_64", "0.2.0"};
  EXPECT_EQ(wire::read_register_request(wire::to_json(registration)), registration);
  // An absent optional and a text outside ASCII both have to survive the round trip.
  wire::HeartbeatRequest beat{"dev-1", std::nullopt, "tok", "prepared", "准备好了", "0.2.0"};
  EXPECT_EQ(wire::read_heartbeat_request(wire::to_json(beat)), beat);
  wire::AckRequest ack{"dev-1", "tok", true, "info ok"};
  EXPECT_EQ(wire::read_ack_request(wire::to_json(ack)), ack);
  wire::ProgressRequest progress{"dev-1", "tok", "winpe", "applying_image", "", 42};
  EXPECT_EQ(wire::read_progress_request(wire::to_json(progress)), progress);
  progress.percent.reset();
  EXPECT_EQ(wire::read_progress_request(wire::to_json(progress)), progress) << "a null percent";

  wire::HeartbeatAnswer answer{true, {{"c1", "install", Json{{"confirm_wipe", true}}}}, {}};
  // Answers go through compact text and back, so this covers the parsing as well; the requests
  // above are handed over as Json values.
  EXPECT_EQ(wire::read_heartbeat_answer(to_compact_json(wire::to_json(answer))), answer);
  wire::RegisterAnswer issued{true, "tok", std::nullopt};
  EXPECT_EQ(wire::read_register_answer(to_compact_json(wire::to_json(issued))), issued);
  wire::ClientRelease release{"0.3.0", "https://example.invalid/d", "新"};
  EXPECT_EQ(wire::read_client_release(to_compact_json(wire::to_json(release))), release);
}

// What a console sends in the wrong shape is refused, not taken for a default.
TEST(Wire, ReadersRefuseWrongTypes) {
  // These lambdas capture nothing, so they convert to the plain function pointer in Case. The cast
  // reduces each reader's own result type to a yes or no that one table can hold.
  auto beat = [](const Json& body) {
    return static_cast<bool>(wire::read_heartbeat_request(body));
  };
  auto registration = [](const Json& body) {
    return static_cast<bool>(wire::read_register_request(body));
  };
  auto ack = [](const Json& body) { return static_cast<bool>(wire::read_ack_request(body)); };
  auto progress = [](const Json& body) {
    return static_cast<bool>(wire::read_progress_request(body));
  };
  struct Case {
    const char* why;
    bool (*read)(const Json&);
    Json body;
  } cases[] = {
      {"a registration without its order", registration, Json{{"device_id", "d"}}},
      {"a number for the id", registration, Json{{"device_id", 5}, {"order_code", "O"}}},
      {"a heartbeat of no device", beat, Json{{"phase", "idle"}}},
      {"not an object", beat, Json::array()},
      {"a number for the token", beat, Json{{"device_id", "d"}, {"device_token", 1}}},
      {"a text for ok", ack, Json{{"device_id", "d"}, {"ok", "yes"}}},
      {"a negative percent", progress, Json{{"device_id", "d"}, {"percent", -1}}},
  };
  for (const Case& c : cases) EXPECT_FALSE(c.read(c.body)) << c.why;
  EXPECT_TRUE(ack(Json{{"device_id", "d"}})) << "no ok is no success, for the token check to judge";
  // A null list is refused, while the next line leaves the key out altogether and is accepted:
  // absent and null are not the same.
  EXPECT_FALSE(wire::read_heartbeat_answer(R"({"ok":true,"pending_commands":null})"));
  EXPECT_TRUE(wire::read_heartbeat_answer(R"({"ok":true,"extra":[1]})")) << "unknown keys pass";
}

// What a console may queue: exactly what the agent would run.
TEST(Wire, CommandsAreCheckedAsTheAgentReadsThem) {
  // The bounds are tested from both sides: 1 and 16 connections pass, 0 and 17 do not. One unknown
  // item spoils a whole backup list, even beside a known one.
  struct Case {
    const char* kind;
    Json payload;
    bool taken;
    const char* why;
  } cases[] = {
      {"info", Json(), true, "no payload needed"},
      {"install", Json{{"confirm_wipe", true}}, true, "the wipe asked for"},
      {"image_pull", Json{{"connections", 1}}, true, "the fewest connections"},
      {"image_pull", Json{{"connections", 16}}, true, "the most"},
      {"image_pull", Json{{"connections", 0}}, false, "none"},
      {"image_pull", Json{{"connections", 17}}, false, "one too many"},
      {"image_pull", Json{{"connections", "8"}}, false, "a text is no number"},
      {"image_pull", Json{{"edition_id", "Pro fessional"}}, false, "no EDITIONID"},
      {"prepare", Json{{"backup", {"desktop", "drivers"}}}, true, "known items"},
      {"prepare", Json{{"backup", {"desktop", "system32"}}}, false, "an unknown item"},
      {"prepare", Json{{"backup", "desktop"}}, false, "not a list"},
      {"reboot", Json(), false, "no such kind"},
  };
  // Only acceptance is compared, not the wording of a refusal.
  for (const Case& c : cases)
    EXPECT_EQ(static_cast<bool>(wire::check_command(c.kind, c.payload)), c.taken) << c.why;

  // The number under pe_sha256 is not refused; the field just stays empty, and the text under
  // sha256 is not taken in its place.
  auto prepare = wire::read_prepare_payload(Json{{"pe_sha256", 5}, {"sha256", "abc"}});
  ASSERT_TRUE(prepare);
  EXPECT_FALSE(prepare->pe_sha256) << "pe_sha256 wins whenever it is there, even when no text";
  EXPECT_FALSE(wire::read_install_payload(Json{{"unattended", false}}).unattended);
  // A text is no boolean, so "no" does not switch it off: the value stays true, where the request
  // readers would have refused the type.
  EXPECT_TRUE(wire::read_install_payload(Json{{"unattended", "no"}}).unattended);
}

}  // namespace
