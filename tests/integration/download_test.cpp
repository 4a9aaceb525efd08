// The resumable, several-connection download against a loopback server that answers ranges,
// sends validators and misbehaves on demand.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <thread>

#include "agent/artifact/download.hpp"
#include "agent/artifact/partial_file.hpp"
#include "agent/artifact/partial_record.hpp"
#include "agent/paths.hpp"
#include "common/sha256.hpp"
#include "support/agent_sandbox.hpp"
#include "support/drip_server.hpp"
#include "support/loopback_server.hpp"
#include "support/patterned_bytes.hpp"
#include "support/range_server.hpp"
#include "support/temp_env.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::AgentHome;
using testing_support::RangeServer;
using testing_support::read_file_bytes;
using testing_support::write_file_bytes;
using Faults = RangeServer::Faults;

constexpr std::uint64_t kMiB = 1 << 20;

using testing_support::patterned_bytes;

// Waits of milliseconds, not seconds: every loop stays bounded and quick.
DownloadTuning quick() {
  DownloadTuning tuning;
  tuning.head_timeout = 2s;
  tuning.idle_timeout = 2s;
  tuning.first_retry_wait = 10ms;
  tuning.longest_retry_wait = 50ms;
  tuning.most_waiting = 5s;
  tuning.checkpoint_every = 50ms;
  return tuning;
}

struct Pull {
  AgentHome home;
  fs::path target = home.dir.path() / "images" / "win.wim";

  Result<DownloadOutcome> run(RangeServer& server, int connections = 1,
                              const DownloadTuning& tuning = quick()) {
    return run_expecting(server, server.sha256(), connections, tuning);
  }
  Result<DownloadOutcome> run_expecting(RangeServer& server, std::optional<std::string> sha256,
                                        int connections = 1,
                                        const DownloadTuning& tuning = quick()) {
    DownloadJob job{server.url("/win.wim"), target, std::move(sha256), connections};
    return download_verified(job, tuning);
  }
  bool partial_kept() const {
    return fs::exists(partial_path(target)) && fs::exists(partial_record_path(target));
  }
  bool nothing_but_target() const {
    std::size_t entries = std::distance(fs::directory_iterator(target.parent_path()), {});
    return entries == (fs::exists(target) ? 1u : 0u);
  }
  std::uint64_t recorded_bytes() const {
    auto record = parse_record(read_file_bytes(partial_record_path(target)));
    return record ? record->ranges.total() : 0;
  }
};

// Stops a pull part-way: its answers are cut and it may not try again. The server keeps
// `faults` besides.
Result<DownloadOutcome> interrupted(Pull& pull, RangeServer& server, std::uint64_t after,
                                    int connections = 1, bool verified = true, Faults faults = {}) {
  Faults cutting = faults;
  cutting.cut_after = after;
  cutting.cuts = connections;
  server.set_faults(cutting);
  DownloadTuning once = quick();
  once.tries_per_piece = 1;
  auto result = pull.run_expecting(server, verified ? std::optional(server.sha256()) : std::nullopt,
                                   connections, once);
  server.set_faults(faults);
  return result;
}

TEST(ResumableDownload, FreshPullsOfEverySizeOverOneToSixteenConnections) {
  struct Case {
    const char* why;
    std::size_t size;
    int connections;
  } cases[] = {
      {"an empty file: a range cannot be asked of it", 0, 1},
      {"an empty file over several", 0, 4},
      {"one byte", 1, 1},
      {"one byte over several: the first piece is the whole file", 1, 8},
      {"exactly the first piece", kMiB, 4},
      {"one byte over the first piece", kMiB + 1, 4},
      {"several pieces of an odd size", 3 * kMiB + 7, 3},
      {"more connections than pieces", 2 * kMiB + 5, 16},
      {"one connection streams the whole file", 5 * kMiB + 3, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    Pull pull;
    RangeServer server(patterned_bytes(c.size));
    auto pulled = pull.run(server, c.connections);
    ASSERT_TRUE(pulled) << pulled.error().render();
    EXPECT_TRUE(read_file_bytes(pull.target) == patterned_bytes(c.size));
    EXPECT_EQ(pulled->sha256, server.sha256());
    EXPECT_TRUE(pull.nothing_but_target()) << "no partial, no record";
    // What was in flight when a piece was split is all that comes twice.
    EXPECT_LE(server.body_bytes_sent(), c.size + (c.connections > 1 ? kMiB : 0));
  }
}

TEST(ResumableDownload, ConnectionsShareTheFileAndAskForRanges) {
  Pull pull;
  RangeServer server(patterned_bytes(6 * kMiB));
  server.set_faults(Faults{.bytes_per_second = 8 * kMiB});
  ASSERT_TRUE(pull.run(server, 4));
  EXPECT_TRUE(read_file_bytes(pull.target) == patterned_bytes(6 * kMiB));
  EXPECT_GE(server.most_connections_at_once(), 4);
  auto asked = server.ranges_asked();
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked.front(), "bytes=0-1048575") << "the first request asks for the first piece";
  for (const std::string& range : asked) EXPECT_TRUE(range.starts_with("bytes=")) << range;
}

// A piece may be split while its request still waits for an answer: the answer is checked
// against what was asked, and only the first half is taken.
TEST(ResumableDownload, APieceSplitBeforeItsAnswerArrives) {
  const std::size_t size = 16 * kMiB;
  Pull pull;
  RangeServer server(patterned_bytes(size));
  server.set_faults(Faults{.head_delay = 100ms});
  auto pulled = pull.run(server, 2);
  ASSERT_TRUE(pulled) << pulled.error().render();
  EXPECT_TRUE(read_file_bytes(pull.target) == patterned_bytes(size));
  for (const std::string& range : server.ranges_asked()) {
    EXPECT_FALSE(range.empty()) << "never started over without ranges";
  }
  EXPECT_LE(server.body_bytes_sent(), size + 2 * kMiB);
}

TEST(ResumableDownload, BrokenAnswersAreTriedAgainFromWhereTheyStopped) {
  const std::size_t size = 6 * kMiB;
  struct Case {
    const char* why;
    Faults faults;
    int connections;
  } cases[] = {
      {"answers cut after some bytes, one connection", Faults{.cut_after = 700 * 1024, .cuts = 3},
       1},
      {"answers cut after some bytes, several", Faults{.cut_after = 300 * 1024, .cuts = 5}, 4},
      {"5xx answers", Faults{.failures = 3}, 1},
      {"5xx answers to several", Faults{.failures = 4, .failure_status = 502}, 4},
      {"a connection that stalls past the idle time-out",
       Faults{.stall_after = 400 * 1024, .stalls = 1}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    Pull pull;
    RangeServer server(patterned_bytes(size));
    server.set_faults(c.faults);
    // The stall is given up after quick()'s 2 s of silence: a shorter wait fails answers that
    // are merely slow on a loaded machine.
    auto pulled = pull.run(server, c.connections);
    ASSERT_TRUE(pulled) << pulled.error().render();
    EXPECT_TRUE(read_file_bytes(pull.target) == patterned_bytes(size));
    EXPECT_LT(server.body_bytes_sent(), size + 3 * kMiB) << "bytes fetched twice stay few";
  }
}

TEST(ResumableDownload, GivesUpAfterItsTriesAndSaysWhatIsKept) {
  RangeServer server(patterned_bytes(4 * kMiB));
  DownloadTuning tuning = quick();
  tuning.tries_per_piece = 3;
  // Every answer cut at a quarter of a megabyte: three tries do not make enough progress to
  // count.
  Pull failing;
  server.set_faults(Faults{.cut_after = 256 * 1024, .cuts = 1000});
  auto gave_up = failing.run(server, 1, tuning);
  ASSERT_FALSE(gave_up);
  std::string message = gave_up.error().render();
  EXPECT_TRUE(message.starts_with("download stopped with ")) << message;
  EXPECT_NE(message.find(" kept in " + partial_path(failing.target).string() +
                         "; run the same pull again to continue: gave up after 3 tries without "
                         "progress: GET "),
            std::string::npos)
      << message;
  EXPECT_TRUE(failing.partial_kept());
  EXPECT_GT(failing.recorded_bytes(), 0u);

  Pull refused;
  server.set_faults(Faults{.failures = 1, .failure_status = 404});
  auto not_found = refused.run(server, 4, tuning);
  ASSERT_FALSE(not_found);
  EXPECT_EQ(not_found.error().render(), "GET " + server.url("/win.wim") + ": HTTP 404: Not Found")
      << "a 4xx is not tried again";
  EXPECT_TRUE(refused.nothing_but_target());
}

TEST(ResumableDownload, ASecondPullFetchesOnlyWhatWasMissing) {
  struct Case {
    int connections;
    std::uint64_t cut_after;  // each answer of the first pull, once the pull is under way
  } cases[] = {{1, 3 * kMiB}, {4, 200 * 1024}};
  for (const auto& c : cases) {
    int connections = c.connections;
    SCOPED_TRACE(connections);
    Pull pull;
    const std::size_t size = 8 * kMiB;
    RangeServer server(patterned_bytes(size));
    ASSERT_FALSE(interrupted(pull, server, c.cut_after, connections));
    ASSERT_TRUE(pull.partial_kept());
    std::uint64_t kept = pull.recorded_bytes();
    EXPECT_GE(kept, c.cut_after);
    auto record = parse_record(read_file_bytes(partial_record_path(pull.target)));
    ASSERT_TRUE(record);

    server.reset_counts();
    auto resumed = pull.run(server, connections);
    ASSERT_TRUE(resumed) << resumed.error().render();
    EXPECT_EQ(resumed->kept, kept);
    EXPECT_TRUE(read_file_bytes(pull.target) == patterned_bytes(size));
    EXPECT_TRUE(pull.nothing_but_target());
    auto asked = server.ranges_asked();
    ASSERT_FALSE(asked.empty());
    // Only what was missing is asked for. (The bytes sent are no measure over several
    // connections: when a piece is split, its connection may have been sent a little past its
    // new end before it stops.)
    for (const std::string& range : asked) {
      unsigned long long first = 0, last = size - 1;
      ASSERT_GE(std::sscanf(range.c_str(), "bytes=%llu-%llu", &first, &last), 1) << range;
      for (const auto& held : record->ranges.ranges())
        EXPECT_TRUE(last < held.begin || first >= held.end) << range << " asks for kept bytes";
    }
    if (connections == 1) {
      EXPECT_LE(server.body_bytes_sent(), size - kept) << "only what was missing";
    }
    EXPECT_NE(asked.front(), "bytes=0-") << "the first request goes on where the record ends";
    EXPECT_NE(read_file_bytes(paths::log_path()).find("download resumed: "), std::string::npos);
  }
}

TEST(ResumableDownload, ADifferentFileOrServerStartsOverAndNeverMixesBytes) {
  const std::size_t size = 6 * kMiB;
  struct Case {
    const char* why;
    std::function<void(RangeServer&)> change;
  } cases[] = {
      {"the file changed on the server: If-Range answers the whole new file",
       [](RangeServer& server) { server.set_content(patterned_bytes(6 * kMiB, 2)); }},
      {"the file shrank: the range asked for is past its end",
       [](RangeServer& server) { server.set_content(patterned_bytes(2 * kMiB, 3)); }},
      {"the server now ignores ranges",
       [](RangeServer& server) { server.set_faults(Faults{.ignore_ranges = true}); }},
      {"the server answers a range with a wrong Content-Range",
       [](RangeServer& server) { server.set_faults(Faults{.wrong_content_range = true}); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // Unverified: only the validator can tell that the bytes on disk are another file's.
    Pull pull;
    RangeServer server(patterned_bytes(size));
    ASSERT_FALSE(interrupted(pull, server, 2 * kMiB, 1, false));
    ASSERT_TRUE(pull.partial_kept());
    c.change(server);
    auto again = pull.run_expecting(server, std::nullopt, 4);
    ASSERT_TRUE(again) << again.error().render();
    EXPECT_EQ(again->kept, 0u);
    EXPECT_EQ(Sha256::hex(read_file_bytes(pull.target)), server.sha256());
    EXPECT_TRUE(pull.nothing_but_target());
  }
}

TEST(ResumableDownload, APartialOfAnotherUrlOrChecksumIsRemoved) {
  Pull pull;
  RangeServer server(patterned_bytes(4 * kMiB));
  ASSERT_FALSE(interrupted(pull, server, kMiB));
  ASSERT_TRUE(pull.partial_kept());
  server.reset_counts();
  // Another expected checksum: the bytes on disk are not what this pull wants.
  std::string other = Sha256::hex("something else");
  auto mismatch = pull.run_expecting(server, other);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(server.ranges_asked().front(), "bytes=0-") << "started from byte 0";
  EXPECT_TRUE(mismatch.error().render().starts_with("sha256 mismatch for "));
  EXPECT_TRUE(pull.nothing_but_target()) << "a mismatch leaves nothing";
}

TEST(ResumableDownload, AMismatchAfterAResumeLeavesNothing) {
  Pull pull;
  RangeServer server(patterned_bytes(6 * kMiB));
  std::string expected = server.sha256();
  ASSERT_FALSE(interrupted(pull, server, 2 * kMiB));
  // A server that changes the file and keeps its validator: old and new bytes would mix.
  server.set_content(patterned_bytes(6 * kMiB, 4), true);
  auto resumed = pull.run_expecting(server, expected, 2);
  ASSERT_FALSE(resumed);
  EXPECT_TRUE(resumed.error().render().starts_with("sha256 mismatch for " + server.url("/win.wim")))
      << resumed.error().render();
  EXPECT_TRUE(pull.nothing_but_target());
}

TEST(ResumableDownload, AnImageAlreadyInPlaceIsOnlyHashed) {
  Pull pull;
  RangeServer server(patterned_bytes(3 * kMiB));
  ASSERT_TRUE(pull.run(server));
  server.reset_counts();
  auto again = pull.run(server, 4);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->already_in_place);
  EXPECT_EQ(server.requests(), 0u) << "nothing downloaded";

  write_file_bytes(pull.target, "damaged");
  auto repaired = pull.run(server);
  ASSERT_TRUE(repaired);
  EXPECT_FALSE(repaired->already_in_place);
  EXPECT_TRUE(read_file_bytes(pull.target) == patterned_bytes(3 * kMiB));
}

TEST(ResumableDownload, LyingLengthsNeverMakeAWrongImage) {
  struct Case {
    const char* why;
    Faults faults;
    const char* error_starts;  // nullptr: the pull succeeds
  } cases[] = {
      {"a 206 announcing more than its range: the range is all that is taken",
       Faults{.length_lie = 1000}, nullptr},
      {"a whole body announcing more than it sends: it always ends short",
       Faults{.ignore_ranges = true, .length_lie = 1000},
       "gave up after 3 tries without progress: GET "},
      {"a whole body announcing less than the file: the checksum tells",
       Faults{.ignore_ranges = true, .length_lie = -1000}, "sha256 mismatch for "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    Pull pull;
    RangeServer server(patterned_bytes(2 * kMiB));
    server.set_faults(c.faults);
    DownloadTuning tuning = quick();
    tuning.tries_per_piece = 3;
    auto pulled = pull.run(server, 1, tuning);
    if (c.error_starts == nullptr) {
      ASSERT_TRUE(pulled) << pulled.error().render();
      EXPECT_TRUE(read_file_bytes(pull.target) == patterned_bytes(2 * kMiB));
    } else {
      ASSERT_FALSE(pulled);
      EXPECT_TRUE(pulled.error().render().starts_with(c.error_starts)) << pulled.error().render();
      EXPECT_TRUE(pull.nothing_but_target()) << "a server without ranges leaves nothing to resume";
    }
  }
}

TEST(ResumableDownload, AServerWithoutValidatorsOrLengthsStillDownloads) {
  Pull pull;
  RangeServer server(patterned_bytes(3 * kMiB));
  server.set_faults(Faults{.validators = false});
  ASSERT_TRUE(pull.run(server, 4));
  EXPECT_TRUE(read_file_bytes(pull.target) == patterned_bytes(3 * kMiB));

  // Without a validator nothing can be resumed later: nothing is kept.
  Pull cut;
  ASSERT_FALSE(interrupted(cut, server, kMiB, 1, true, Faults{.validators = false}));
  EXPECT_TRUE(cut.nothing_but_target());
}

TEST(ResumableDownload, AHostileRecordIsIgnored) {
  Pull pull;
  RangeServer server(patterned_bytes(2 * kMiB));
  fs::create_directories(pull.target.parent_path());
  write_file_bytes(partial_path(pull.target), std::string(2 * kMiB, 'x'));
  // Claims the whole file, and more.
  write_file_bytes(partial_record_path(pull.target),
                   R"({"url": ")" + server.url("/win.wim") + R"(", "sha256": ")" + server.sha256() +
                       R"(", "length": 2097152, "validator": "\"v1\"", "ranges": [[0, 9097152]]})");
  auto pulled = pull.run(server);
  ASSERT_TRUE(pulled) << pulled.error().render();
  EXPECT_EQ(pulled->kept, 0u);
  EXPECT_TRUE(read_file_bytes(pull.target) == patterned_bytes(2 * kMiB));

  // A link planted where the partial goes is replaced, never written through.
  fs::path victim = pull.home.dir.path() / "victim";
  write_file_bytes(victim, "precious");
  fs::remove(pull.target);
  fs::create_symlink(victim, partial_path(pull.target));
  ASSERT_TRUE(pull.run(server));
  EXPECT_EQ(read_file_bytes(victim), "precious");
}

// How much faster more connections are is the benchmark's to say (bench/pull.sh), not a test's
// on a machine that may be loaded.
TEST(ResumableDownload, AnyNumberOfConnectionsGetsTheFileWholeAndOnce) {
  const std::size_t size = 4 * kMiB;
  RangeServer server(patterned_bytes(size));
  server.set_faults(Faults{.bytes_per_second = 2 * kMiB});
  for (int connections : {1, 4, 16}) {
    SCOPED_TRACE(connections);
    Pull pull;
    server.reset_counts();
    auto pulled = pull.run(server, connections);
    ASSERT_TRUE(pulled) << pulled.error().render();
    EXPECT_TRUE(read_file_bytes(pull.target) == patterned_bytes(size));
    EXPECT_LE(server.body_bytes_sent(), size + 2 * kMiB);
  }
}

// The file changes on the server during a pull over two connections, and the server answers a
// range whatever If-Range says: the start-over ends every request under way, and an old answer
// that goes on after a pause never writes into the pieces that follow.
TEST(ResumableDownload, AnOldAnswerNeverWritesIntoANewPiece) {
  // Slow enough that the pull is still under way when the old answer goes on.
  const std::size_t size = 3 * kMiB;
  const std::string before = patterned_bytes(size, 1), after = patterned_bytes(size, 2);
  for (bool verified : {true, false}) {
    SCOPED_TRACE(verified ? "with a checksum" : "unverified");
    Pull pull;
    RangeServer server(before);
    server.set_faults(Faults{.pause_after = 64 * 1024,
                             .pauses = 1,
                             .pause_for = 1s,
                             .change_after_requests = 1,
                             .change_to = after,
                             .ignore_if_range = true,
                             .bytes_per_second = 512 * 1024});
    auto pulled =
        pull.run_expecting(server, verified ? std::optional(Sha256::hex(after)) : std::nullopt, 2);
    ASSERT_TRUE(pulled) << pulled.error().render();
    EXPECT_TRUE(read_file_bytes(pull.target) == after) << "nothing of the old file inside";
  }
}

// A try that takes its piece a megabyte further is progress: the tries and the waiting start
// again. A pull gives up only when it stops getting anywhere, and says which limit it reached.
TEST(ResumableDownload, TriesCountOnlyWithoutProgress) {
  struct Case {
    const char* why;
    std::uint64_t cut_after;
    int tries;
    std::chrono::milliseconds most_waiting;
    const char* gave_up;  // nullptr: the pull succeeds
  } cases[] = {
      {"every answer cut at 1.5 MiB: each try gets further", 3 * kMiB / 2, 3, 20ms, nullptr},
      {"every answer cut at 256 KiB: a megabyte takes four tries, out of tries at three",
       256 * 1024, 3, 5s, "gave up after 3 tries without progress: GET "},
      {"every answer cut at 256 KiB: out of time", 256 * 1024, 100, 20ms,
       "gave up after 20 ms of waiting without progress: GET "},
  };
  const std::size_t size = 12 * kMiB;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    Pull pull;
    RangeServer server(patterned_bytes(size));
    server.set_faults(Faults{.cut_after = c.cut_after, .cuts = 1000});
    DownloadTuning tuning = quick();
    tuning.first_retry_wait = tuning.longest_retry_wait = 10ms;
    tuning.tries_per_piece = c.tries;
    tuning.most_waiting = c.most_waiting;
    auto pulled = pull.run(server, 1, tuning);
    if (c.gave_up == nullptr) {
      ASSERT_TRUE(pulled) << pulled.error().render();
      EXPECT_TRUE(read_file_bytes(pull.target) == patterned_bytes(size));
    } else {
      ASSERT_FALSE(pulled);
      EXPECT_NE(pulled.error().render().find(c.gave_up), std::string::npos)
          << pulled.error().render();
    }
  }
}

// Between retries nothing runs: the wait is a sleep, not a loop around an empty poll.
TEST(ResumableDownload, WaitingToRetryCostsNoProcessorTime) {
  auto thread_cpu = [] {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return std::chrono::seconds(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           std::chrono::microseconds(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
  };
  Pull pull;
  RangeServer server(patterned_bytes(64 * 1024));
  server.set_faults(Faults{.failures = 1});
  DownloadTuning tuning = quick();
  tuning.first_retry_wait = tuning.longest_retry_wait = 1s;
  auto started = std::chrono::steady_clock::now();
  auto cpu_before = thread_cpu();
  ASSERT_TRUE(pull.run(server, 1, tuning));
  auto cpu = thread_cpu() - cpu_before;
  EXPECT_GE(std::chrono::steady_clock::now() - started, 1s) << "it did wait";
  EXPECT_LT(cpu, 300ms) << "the wait kept a processor busy";
}

// Mirrors behind one address hold the same file under validators of their own: with a
// checksum, each server's validator is compared with its own only, and the checksum decides.
TEST(ResumableDownload, MirrorsWithValidatorsOfTheirOwn) {
  const std::size_t size = 8 * kMiB;
  RangeServer first(patterned_bytes(size)), second(patterned_bytes(size));
  second.set_content(patterned_bytes(size));  // the same bytes under another ETag
  testing_support::LoopbackServer redirector;
  std::atomic<int> turn = 0;
  redirector.http().Get("/win.wim", [&](const httplib::Request&, httplib::Response& response) {
    response.set_redirect((turn++ % 2 == 0 ? first : second).url("/win.wim"), 302);
  });
  redirector.start();
  Pull pull;
  DownloadJob job{redirector.url("/win.wim"), pull.target, first.sha256(), 4};
  auto pulled = download_verified(job, quick());
  ASSERT_TRUE(pulled) << pulled.error().render();
  EXPECT_TRUE(read_file_bytes(pull.target) == patterned_bytes(size));
  EXPECT_GT(first.requests(), 0u);
  EXPECT_GT(second.requests(), 0u) << "both mirrors served";
}

// A server that sends one header line after another, each well within the idle time-out,
// still meets the head's deadline.
TEST(ResumableDownload, AHeadThatDripsEndsAtItsDeadline) {
  std::vector<std::string> endless_head{"HTTP/1.1 200 OK\r\n"};
  for (int i = 0; i < 100; ++i) endless_head.push_back("X-Pad: " + std::to_string(i) + "\r\n");
  testing_support::DripServer dripping(endless_head, 200ms);
  Pull pull;
  DownloadTuning tuning = quick();
  tuning.head_timeout = 1s;
  tuning.tries_per_piece = 1;
  auto started = std::chrono::steady_clock::now();
  auto pulled =
      download_verified(DownloadJob{dripping.url("/win.wim"), pull.target, std::nullopt}, tuning);
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(pulled);
  EXPECT_NE(pulled.error().render().find("no complete answer head within 1000 ms"),
            std::string::npos)
      << pulled.error().render();
  EXPECT_LT(took, 5s);
}

// A full disk in the middle: a file system of its own, as root only.
TEST(ResumableDownload, AFullDiskKeepsThePartialAndTheNextPullFinishes) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  Pull pull;
  fs::path small = pull.home.dir.path() / "small";
  fs::create_directories(small);
  ASSERT_EQ(mount("tmpfs", small.c_str(), "tmpfs", 0, "size=12m"), 0) << strerror(errno);
  struct Unmount {
    fs::path path;
    ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
  } unmount{small};
  pull.target = small / "win.wim";

  RangeServer big(patterned_bytes(16 * kMiB));
  auto refused = pull.run(big);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().render().starts_with("not enough room for " +
                                                   partial_path(pull.target).string() + ": "))
      << refused.error().render();

  const std::size_t size = 8 * kMiB;
  RangeServer server(patterned_bytes(size));
  server.set_faults(Faults{.bytes_per_second = 4 * kMiB});
  Result<DownloadOutcome> filled = fail("not run");
  std::thread pulling([&] { filled = pull.run(server); });
  for (int i = 0; i < 500 && server.body_bytes_sent() < 2 * kMiB; ++i)
    std::this_thread::sleep_for(10ms);
  // Another program takes the rest of the room.
  write_file_bytes(small / "filler", std::string(8 * kMiB, 'f'));
  pulling.join();
  ASSERT_FALSE(filled);
  EXPECT_NE(filled.error().render().find("No space left on device"), std::string::npos)
      << filled.error().render();
  EXPECT_TRUE(filled.error().render().starts_with("download stopped with "));
  EXPECT_TRUE(pull.partial_kept());

  fs::remove(small / "filler");
  server.set_faults({});
  auto finished = pull.run(server);
  ASSERT_TRUE(finished) << finished.error().render();
  EXPECT_GT(finished->kept, 0u);
  EXPECT_TRUE(read_file_bytes(pull.target) == patterned_bytes(size));
}

}  // namespace
