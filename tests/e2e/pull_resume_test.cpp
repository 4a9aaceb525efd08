// A pull killed part-way and run again, as a real process (natively, and corvane.exe under
// Wine) against a throttling server on 127.0.0.1.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/agent_sandbox.hpp"
#include "support/patterned_bytes.hpp"
#include "support/range_server.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::has;
using testing_support::RangeServer;
using testing_support::read_file_bytes;
using testing_support::Sandbox;

using testing_support::patterned_bytes;

std::uint64_t recorded_bytes(const fs::path& record) {
  std::uint64_t total = 0;
  nlohmann::json json = nlohmann::json::parse(read_file_bytes(record));
  for (const auto& range : json["ranges"]) {
    total += range[1].get<std::uint64_t>() - range[0].get<std::uint64_t>();
  }
  return total;
}

TEST(ImagePull, AKilledPullIsResumedByTheSamePull) {
  const std::size_t size = 8 << 20;
  RangeServer server(patterned_bytes(size));
  // About ten seconds for the whole file over two connections: the kill comes well before.
  server.set_faults(RangeServer::Faults{.bytes_per_second = 384 * 1024});
  Sandbox sandbox;
  std::vector<std::string> pull{"image",         "pull",
                                "--sku",         "win11-pro-x64",
                                "--url",         server.url("/win11.wim"),
                                "--sha256",      server.sha256(),
                                "--connections", "2"};
  bool wine = testing_support::AgentUnderTest::get().under_wine();
  auto killed = sandbox.run_for(pull, wine ? 8s : 5s);
  ASSERT_NE(killed.exit_status, 0) << "ended by the kill, not done";
  fs::path images = sandbox.data_dir() / "images";
  fs::path record = images / "win11-pro-x64.wim.part.json";
  ASSERT_TRUE(fs::exists(record)) << "a record every few seconds";
  ASSERT_TRUE(fs::exists(images / "win11-pro-x64.wim.part"));
  EXPECT_FALSE(fs::exists(images / "win11-pro-x64.wim"));
  std::uint64_t kept = recorded_bytes(record);
  EXPECT_GT(kept, 0u);
  EXPECT_LT(kept, size);

  server.set_faults({});
  server.reset_counts();
  auto resumed = sandbox.run(pull);
  ASSERT_EQ(resumed.exit_status, 0) << resumed.err;
  EXPECT_TRUE(read_file_bytes(images / "win11-pro-x64.wim") == patterned_bytes(size));
  // Only what was missing, and what was in flight when a piece was split between the two.
  EXPECT_LE(server.body_bytes_sent(), size - kept + (1 << 20));
  EXPECT_FALSE(fs::exists(record));
  EXPECT_FALSE(fs::exists(images / "win11-pro-x64.wim.part"));
  EXPECT_TRUE(has(sandbox.log_text(), "download resumed: " + server.url("/win11.wim") + " at "))
      << sandbox.log_text();

  // Once more: the image is in place and right, so nothing is fetched at all.
  server.reset_counts();
  auto again = sandbox.run(pull);
  ASSERT_EQ(again.exit_status, 0) << again.err;
  EXPECT_EQ(server.requests(), 0u);
  EXPECT_TRUE(has(sandbox.log_text(),
                  "image already in place sku=win11-pro-x64 sha256 " + server.sha256()));
}

// The room is checked before the partial is made at its length: a clear error, nothing left.
TEST(ImagePull, AnImageThatCannotFitIsRefusedBeforeAnyByte) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  RangeServer server(patterned_bytes(8 << 20));
  Sandbox sandbox;
  fs::path images = sandbox.data_dir() / "images";
  fs::create_directories(images);
  ASSERT_EQ(mount("tmpfs", images.c_str(), "tmpfs", 0, "size=4m"), 0) << strerror(errno);
  struct Unmount {
    fs::path path;
    ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
  } unmount{images};
  auto result = sandbox.run({"image", "pull", "--sku", "s", "--edition-id", "Professional", "--url",
                             server.url("/s.wim"), "--sha256", server.sha256()});
  EXPECT_EQ(result.exit_status, 1);
  std::string partial = sandbox.data_path_text({"images", "s.wim.part"});
  EXPECT_TRUE(
      result.err.starts_with("error: not enough room for " + partial + ": 8.0 MiB more needed, "))
      << result.err;
  EXPECT_EQ(std::distance(fs::directory_iterator(images), {}), 0) << "nothing left behind";
}

}  // namespace

namespace {

// Runs `args` in the sandbox on a thread of its own; the result when joined.
struct RunInBackground {
  testing_support::ProcessResult result;
  std::thread thread;
  RunInBackground(const Sandbox& sandbox, std::vector<std::string> args)
      : thread([this, &sandbox, args = std::move(args)] { result = sandbox.run(args); }) {}
  testing_support::ProcessResult& join() {
    thread.join();
    return result;
  }
};

// Waits, a bounded while, until the server has sent `bytes` of body.
bool sent_at_least(const RangeServer& server, std::uint64_t bytes) {
  for (int i = 0; i < 600 && server.body_bytes_sent() < bytes; ++i)
    std::this_thread::sleep_for(50ms);
  return server.body_bytes_sent() >= bytes;
}

}  // namespace

// Two pulls of one SKU at once (the client's download and a console's, say) never share the
// partial: the second says so and changes nothing; the first ends with the right bytes.
TEST(ImagePull, TwoPullsOfOneSkuAtOnce) {
  const std::size_t size = 2 << 20;
  RangeServer server(patterned_bytes(size));
  server.set_faults(RangeServer::Faults{.bytes_per_second = 512 * 1024});
  Sandbox sandbox;
  std::vector<std::string> pull{"image",         "pull",         "--sku",
                                "win11-pro-x64", "--url",        server.url("/win11.wim"),
                                "--sha256",      server.sha256()};
  RunInBackground first(sandbox, pull);
  ASSERT_TRUE(sent_at_least(server, 256 * 1024));
  auto second = sandbox.run(pull);
  EXPECT_EQ(second.exit_status, 1);
  EXPECT_EQ(second.err, "error: another pull of win11-pro-x64 is running\n");
  auto& done = first.join();
  ASSERT_EQ(done.exit_status, 0) << done.err;
  EXPECT_TRUE(read_file_bytes(sandbox.data_dir() / "images" / "win11-pro-x64.wim") ==
              patterned_bytes(size));
  EXPECT_TRUE(has(sandbox.state_text(), "\"image_sha256\": \"" + server.sha256() + "\""));
}

// Another file put at the partial's path while the pull writes: the file that was written and
// hashed is the one that becomes the image, or the pull fails; never the other one.
TEST(ImagePull, AFileSwappedIntoThePartialNeverBecomesTheImage) {
  const std::size_t size = 2 << 20;
  RangeServer server(patterned_bytes(size));
  server.set_faults(RangeServer::Faults{.bytes_per_second = 512 * 1024});
  Sandbox sandbox;
  fs::path images = sandbox.data_dir() / "images";
  RunInBackground pulling(sandbox, {"image", "pull", "--sku", "win11-pro-x64", "--url",
                                    server.url("/win11.wim"), "--sha256", server.sha256()});
  ASSERT_TRUE(sent_at_least(server, 256 * 1024));
  const std::string planted = "planted bytes";
  testing_support::write_file_bytes(sandbox.root() / "planted", planted);
  fs::rename(sandbox.root() / "planted", images / "win11-pro-x64.wim.part");
  auto& done = pulling.join();
  fs::path image = images / "win11-pro-x64.wim";
  if (done.exit_status == 0) {
    EXPECT_TRUE(read_file_bytes(image) == patterned_bytes(size)) << "the bytes that were hashed";
  } else {
    EXPECT_TRUE(has(done.err, "another file took its place")) << done.err;
    EXPECT_FALSE(fs::exists(image));
  }
  EXPECT_FALSE(fs::exists(image) && read_file_bytes(image) == planted);
}
