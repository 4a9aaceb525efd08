// The real agent (native, or corvane.exe under Wine) against the real console on a SQLite file:
// registered with an order code, heartbeating, running what an operator queued with the
// console's command line, acknowledging and reporting progress; then the console's records say
// exactly that, and what a wrong token, a second device or a forged acknowledgement sends is
// refused and stored nowhere.

#include <gtest/gtest.h>

#include "common/sha256.hpp"
#include "server/store/store.hpp"
#include "support/agent_sandbox.hpp"
#include "support/console_process.hpp"
#include "support/loopback_server.hpp"
#include "support/wim_images.hpp"
#include "wire/endpoints.hpp"
#include "wire/records.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::ConsoleProcess;
using testing_support::has;
using testing_support::read_file_bytes;
using testing_support::Sandbox;

// The files an operator's commands name: an image of two editions and a PE bundle, each with
// its checksum beside it.
class FileServer : public testing_support::LoopbackServer {
 public:
  FileServer() {
    for (auto [path, bytes] : {std::pair{"/win11.wim", testing_support::home_and_pro_image()},
                               std::pair{"/pe.zip", testing_support::pe_bundle()}}) {
      std::string content = bytes;
      http().Get(path, [content](const httplib::Request&, httplib::Response& response) {
        response.set_content(content, "application/octet-stream");
      });
      http().Get(std::string(path) + ".sha256",
                 [content](const httplib::Request&, httplib::Response& response) {
                   response.set_content(Sha256::hex(content) + "  file\n", "text/plain");
                 });
    }
    start();
  }
};

std::string device_of(const std::string& registered) {
  constexpr std::string_view kSays = "registered device_id=";
  if (!registered.starts_with(kSays)) return "";
  return registered.substr(kSays.size(), registered.find(' ', kSays.size()) - kSays.size());
}

std::string token_of(const Sandbox& sandbox) {
  Json config = Json::parse(read_file_bytes(sandbox.data_dir() / "config.json"));
  return config.value("device_token", "");
}

TEST(ConsoleServer, TheAgentsWholeRoadIsRecordedAndForgeriesAreRefused) {
  testing_support::TempDir dir;
  ConsoleProcess console("sqlite:" + (dir.path() / "console.db").string());
  ASSERT_TRUE(console.started()) << console.output();
  ASSERT_EQ(console.command({"order", "add", "ORD-E2E"}).exit_status, 0);
  FileServer files;

  Sandbox sandbox;
  auto registered =
      sandbox.run({"register", "--order-code", "ORD-E2E", "--console-url", console.base()});
  ASSERT_EQ(registered.exit_status, 0) << registered.err;
  const std::string device = device_of(registered.out);
  ASSERT_FALSE(device.empty()) << registered.out;
  EXPECT_EQ(token_of(sandbox).size(), 64u);

  auto queue = [&](const std::string& kind, const Json& payload) {
    auto queued = console.command(
        {"queue", "--device", device, "--kind", kind, "--payload", to_compact_json(payload)});
    EXPECT_EQ(queued.exit_status, 0) << queued.err;
  };
  queue("info", Json::object());
  auto beat = sandbox.run({"heartbeat"});
  ASSERT_EQ(beat.exit_status, 0) << beat.err;
  EXPECT_TRUE(has(beat.out, "pending=1")) << beat.out;
  // The rest in one heartbeat, run in the order queued.
  queue("image_pull", Json{{"sku", "win11-pro-x64"}, {"url", files.url("/win11.wim")}});
  queue("prepare", Json{{"pe_url", files.url("/pe.zip")}});
  queue("install", Json{{"confirm_wipe", true}});
  beat = sandbox.run_for({"heartbeat"}, std::chrono::seconds(240));
  ASSERT_EQ(beat.exit_status, 0) << beat.err;
  EXPECT_TRUE(has(beat.out, "pending=3")) << beat.out;
  EXPECT_EQ(sandbox.stub_args("shutdown").substr(0, 2), "/r") << "the restart scheduled";
  // Another computer with the bound code is refused while this one has not completed. (One
  // agent sandbox at a time: under Wine they share the prefix's data folder.)
  httplib::Client client(console.base());
  auto register_other = [&](const std::string& id) {
    wire::RegisterRequest request{id, "ORD-E2E", "PC-02", "windows", "x86_64", "0.2.0"};
    auto answer = client.Post(std::string(wire::kRegisterPath),
                              to_compact_json(wire::to_json(request)), "application/json");
    return answer ? wire::read_register_answer(answer->body) : fail("no answer");
  };
  auto taken = register_other("other-computer");
  ASSERT_TRUE(taken);
  EXPECT_FALSE(taken->ok);
  EXPECT_EQ(taken->message, "order already bound to another device");

  for (auto [phase, percent] : {std::pair{"applying_image", "40"}, std::pair{"completed", ""}}) {
    std::vector<std::string> args{"progress", "--phase", phase, "--source", "pe"};
    if (*percent != '\0') args.insert(args.end(), {"--percent", percent});
    auto reported = sandbox.run(args);
    EXPECT_EQ(reported.exit_status, 0) << reported.err;
  }

  auto database = store::open_database(console.database());
  ASSERT_TRUE(database);
  store::Store records(**database);
  auto known = records.device(device);
  ASSERT_TRUE(known && *known);
  EXPECT_EQ((*known)->order_code, "ORD-E2E");
  EXPECT_EQ((*known)->phase, "completed");
  EXPECT_FALSE((*known)->hostname.empty());
  auto commands = records.commands_of(device, 3'600'000, 0);
  ASSERT_TRUE(commands);
  std::vector<std::pair<std::string, std::string>> done;
  for (const auto& command : *commands)
    done.emplace_back(command.state, command.result.value_or(""));
  EXPECT_EQ(done, (std::vector<std::pair<std::string, std::string>>{
                      {"succeeded", "info ok"},
                      {"succeeded", "image_pull ok sku=win11-pro-x64"},
                      {"succeeded", "prepare ok"},
                      {"succeeded", "install ok"}}));
  auto timeline = records.progress_of(device, {});
  ASSERT_TRUE(timeline);
  ASSERT_EQ(timeline->size(), 2u);
  EXPECT_EQ(timeline->at(0).phase, "applying_image");
  EXPECT_EQ(timeline->at(0).percent, 40);
  EXPECT_EQ(timeline->at(0).source, "pe");

  // A forged acknowledgement: a wrong token, or a command the device never had.
  auto post_ack = [&](const std::string& id, const std::string& token) {
    auto answer = client.Post(
        wire::ack_path(id),
        to_compact_json(wire::to_json(wire::AckRequest{device, token, false, "forged"})),
        "application/json");
    return answer ? answer->status : -1;
  };
  const std::string first = std::to_string(commands->front().id);
  EXPECT_EQ(post_ack(first, std::string(64, 'f')), 401);
  EXPECT_EQ(post_ack(first, token_of(sandbox)), 409) << "answered already";
  EXPECT_EQ(post_ack("9999", token_of(sandbox)), 404);
  auto after = records.commands_of(device, 3'600'000, 0);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->front().result, "info ok") << "nothing the forgeries sent was stored";

  // Reinstalled, the computer comes back with a new id: completed, the order takes it.
  auto rebound = register_other("reinstalled-computer");
  ASSERT_TRUE(rebound);
  EXPECT_TRUE(rebound->ok);

  // A token the console never issued: the heartbeat is refused, and stores nothing.
  std::string config = read_file_bytes(sandbox.data_dir() / "config.json");
  std::string token = token_of(sandbox);
  config.replace(config.find(token), token.size(), std::string(64, '0'));
  testing_support::write_file_bytes(sandbox.data_dir() / "config.json", config);
  auto refused = sandbox.run({"heartbeat"});
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_TRUE(has(refused.err, "unknown device or wrong token")) << refused.err;
}

}  // namespace
