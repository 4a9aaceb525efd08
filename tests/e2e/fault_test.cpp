// The agent killed at any moment, on a full disk, and with a console that comes and goes:
// afterwards every record reads, nothing half-written is taken for an image, and the next run
// of the same command succeeds.

#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "common/sha256.hpp"
#include "support/agent_sandbox.hpp"
#include "support/fake_console.hpp"
#include "support/loopback_server.hpp"
#include "wire/endpoints.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::has;
using testing_support::read_file_bytes;
using testing_support::Sandbox;
using testing_support::write_file_bytes;

const std::string kFaultImage = [] {
  std::string image(2 << 20, '\0');
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>((i * 131) >> 5);
  return image;
}();

using testing_support::under_wine;

// Serves the image a piece every 15 ms (so a pull takes about half a second) with its sidecar.
class SlowImageServer : public testing_support::LoopbackServer {
 public:
  SlowImageServer() {
    http().Get("/win11-pro-x64.wim.sha256", [](const httplib::Request&, httplib::Response& r) {
      r.set_content(Sha256::hex(kFaultImage), "text/plain");
    });
    http().Get("/win11-pro-x64.wim", [](const httplib::Request&, httplib::Response& r) {
      r.set_content_provider(kFaultImage.size(), "application/octet-stream",
                             [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               std::this_thread::sleep_for(15ms);
                               std::size_t piece =
                                   std::min<std::size_t>(64 << 10, kFaultImage.size() - offset);
                               return sink.write(kFaultImage.data() + offset, piece);
                             });
    });
    start();
  }
};

// What must hold after any interruption: the records read, and an image is whole or absent.
void expect_consistent(const Sandbox& sandbox, const std::string& when) {
  auto status = sandbox.run({"status", "--json"});
  EXPECT_EQ(status.exit_status, 0) << when << ": " << status.err;
  for (const fs::path& image : {sandbox.data_dir() / "images" / "win11-pro-x64.wim",
                                sandbox.kit_root() / "images" / "win11-pro-x64.wim"}) {
    if (fs::exists(image)) {
      EXPECT_TRUE(read_file_bytes(image) == kFaultImage) << when << ": a partial " << image;
    }
  }
}

TEST(Faults, KilledAtAnyMomentLeavesNothingHalfDone) {
  SlowImageServer server;
  Sandbox sandbox;
  write_file_bytes(sandbox.work_dir() / "pe" / "payload" / "Apply-BootOnce.ps1", "# boot once\n");
  std::mt19937 random(2026);
  const int rounds = under_wine() ? 3 : 6;
  const std::vector<std::string> pull = {
      "image", "pull", "--sku", "win11-pro-x64", "--url", server.url("/win11-pro-x64.wim")};
  for (int round = 0; round < rounds; ++round) {
    auto limit = std::chrono::milliseconds(std::uniform_int_distribution<int>(
        under_wine() ? 300 : 20, under_wine() ? 1500 : 600)(random));
    sandbox.run_for(pull, limit);
    expect_consistent(sandbox, "pull killed after " + std::to_string(limit.count()) + " ms");
  }
  auto pulled = sandbox.run(pull);
  ASSERT_EQ(pulled.exit_status, 0) << pulled.err;
  EXPECT_TRUE(read_file_bytes(sandbox.data_dir() / "images" / "win11-pro-x64.wim") == kFaultImage);

  for (int round = 0; round < rounds; ++round) {
    auto limit = std::chrono::milliseconds(std::uniform_int_distribution<int>(
        under_wine() ? 100 : 5, under_wine() ? 900 : 120)(random));
    sandbox.run_for({"prepare"}, limit);
    expect_consistent(sandbox, "prepare killed after " + std::to_string(limit.count()) + " ms");
  }
  auto prepared = sandbox.run({"prepare"});
  ASSERT_EQ(prepared.exit_status, 0) << prepared.err;
  EXPECT_TRUE(read_file_bytes(sandbox.kit_root() / "images" / "win11-pro-x64.wim") == kFaultImage);

  for (int round = 0; round < rounds * 3; ++round) {
    auto limit = std::chrono::milliseconds(
        std::uniform_int_distribution<int>(under_wine() ? 50 : 1, under_wine() ? 600 : 40)(random));
    sandbox.run_for({"progress", "--phase", "applying_image", "--percent", std::to_string(round)},
                    limit);
    expect_consistent(sandbox, "progress killed after " + std::to_string(limit.count()) + " ms");
  }
  // The console is not there: progress records the phase and then fails, as it should.
  auto progress = sandbox.run({"progress", "--phase", "completed"});
  EXPECT_EQ(progress.exit_status, 1);
  EXPECT_TRUE(has(sandbox.state_text(), "\"phase\": \"completed\""));
}

TEST(Faults, AFullDiskFailsClearlyAndKeepsTheRecords) {
  SlowImageServer server;
  Sandbox sandbox;
  ASSERT_EQ(sandbox.run({"image", "pull", "--sku", "old"}).exit_status, 0);
  std::string config = read_file_bytes(sandbox.data_dir() / "config.json");

  sandbox.file_size_limit = 1 << 20;  // records fit, the 2 MiB image does not
  auto pull = sandbox.run(
      {"image", "pull", "--sku", "win11-pro-x64", "--url", server.url("/win11-pro-x64.wim")});
  EXPECT_EQ(pull.exit_status, 1);
  // The partial is made at its full length before any byte comes: that fails here, or (Wine)
  // the first write past the limit does.
  std::string partial = sandbox.data_path_text({"images", "win11-pro-x64.wim.part"});
  EXPECT_TRUE(pull.err.starts_with("error: size " + partial + ": ") ||
              pull.err.starts_with("error: write " + partial + ": "))
      << pull.err;
  EXPECT_FALSE(fs::exists(sandbox.data_dir() / "images" / "win11-pro-x64.wim"));
  std::string state = sandbox.state_text();

  sandbox.file_size_limit = 16;  // not even a record fits
  auto progress = sandbox.run({"progress", "--phase", "failed"});
  EXPECT_EQ(progress.exit_status, 1);
  EXPECT_TRUE(
      progress.err.starts_with("error: write " + sandbox.data_path_text({"job_state.json"}) + ": "))
      << progress.err;
  EXPECT_EQ(sandbox.state_text(), state) << "the last record stays whole";
  auto registered = sandbox.run({"register", "--order-code", "ORD-FULL"});
  EXPECT_EQ(registered.exit_status, 1);
  EXPECT_EQ(read_file_bytes(sandbox.data_dir() / "config.json"), config);

  sandbox.file_size_limit.reset();
  EXPECT_EQ(sandbox.run({"status"}).exit_status, 0);
}

// Natively: the daemon against a console that stops and comes back on its address.
TEST(Faults, TheDaemonOutlivesItsConsole) {
  if (under_wine()) GTEST_SKIP() << "native only: a dozen seconds of real time";
  auto console = std::make_unique<testing_support::FakeConsole>();
  console->start();
  int port = console->port();
  Sandbox sandbox;
  write_file_bytes(sandbox.data_dir() / "config.json",
                   R"({"device_id": "dev-1", "console_url": "http://127.0.0.1:)" +
                       std::to_string(port) + R"("})");
  std::thread outage([&] {
    std::this_thread::sleep_for(1500ms);  // after the first heartbeat
    console.reset();
    std::this_thread::sleep_for(3000ms);  // over the second
    console = std::make_unique<testing_support::FakeConsole>();
    console->start(port);
  });
  auto result = sandbox.run_for({"daemon", "--interval", "0"}, 10500ms);
  outage.join();
  EXPECT_TRUE(result.timed_out) << "it kept going";
  EXPECT_TRUE(has(result.err, "heartbeat error: POST http://127.0.0.1:" + std::to_string(port)))
      << result.err;
  EXPECT_GE(console->to(std::string(wire::kHeartbeatPath)).size(), 1u)
      << "it reports to the console again";
  EXPECT_TRUE(has(sandbox.log_text(), "] daemon heartbeat error: "));
}

}  // namespace
