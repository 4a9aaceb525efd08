// The console exchange in-process against servers on 127.0.0.1, with time-outs short enough to
// run out: what a hostile or broken console can and cannot make the agent do.

#include <gtest/gtest.h>

#include <thread>

#include "agent/console/exchange.hpp"
#include "support/drip_server.hpp"
#include "support/loopback_server.hpp"
#include "wire/endpoints.hpp"

namespace {

using namespace std::chrono_literals;
using testing_support::DripServer;
using testing_support::LoopbackServer;

// Builds the request the tests send. The device token is fixed so that an echoed body can be
// compared whole. The two error hooks leave distinct marks: a refused status reads "rejected 500:
// ..." and an answer that cannot be used begins with "decode: ", so a test can tell from the text
// where an exchange failed.
console::Exchange exchange_with(std::string url, bool reads_answer,
                                std::chrono::milliseconds timeout = 1s) {
  return {.url = std::move(url),
          .body = Json{{"device_token", "tok-1"}},
          .timeout = timeout,
          .reads_answer = reads_answer,
          .rejection =
              [](long status, const std::string& excerpt) {
                return "rejected " + std::to_string(status) + ": " + excerpt;
              },
          .unreadable_answer_context = "decode"};
}

// Runs `exchange` and says how long it took.
std::pair<Result<std::string>, std::chrono::milliseconds> timed(const console::Exchange& exchange) {
  auto start = std::chrono::steady_clock::now();
  auto result = console::exchange(exchange);
  // The exchange has finished in its own statement before this second reading of the clock, so the
  // time covers the whole call. The clock is steady, so setting the system time cannot distort it.
  return {std::move(result), std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - start)};
}

// The status alone is what acknowledgement, progress and phase sync need: a 2xx whose body then
// stalls must not hold them for the time-out.
TEST(ConsoleExchange, A2xxIsEnoughWhereTheBodyIsUnused) {
  // The 5-second pause before the body outlasts the 3-second time-out. An exchange that waited for
  // the body would take at least 3 seconds and break the 2-second bound below.
  DripServer stalled({"HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n", "{\"ok\":true}"}, 5s);
  auto [unused, quick] = timed(exchange_with(stalled.url("/ack"), false, 3s));
  ASSERT_TRUE(unused) << unused.error().render();
  EXPECT_EQ(*unused, "");
  EXPECT_LT(quick, 2s) << "waited for a body nobody reads";
}

// Small answers get their head's time-out plus their body's, however the bytes drip in: each
// piece here comes well within the 1-second time-out of a read. Header lines are no progress:
// a head must be whole within its time-out.
TEST(ConsoleExchange, AnAnswerThatDripsEndsAtTheDeadline) {
  std::vector<std::string> endless_head{"HTTP/1.1 200 OK\r\n"};
  for (int i = 0; i < 100; ++i) endless_head.push_back("X-Pad: " + std::to_string(i) + "\r\n");
  std::vector<std::string> endless_body{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n"};
  for (int i = 0; i < 100; ++i) endless_body.push_back(" ");
  struct Case {
    const char* why;
    std::vector<std::string> pieces;
    bool reads_answer;
    std::string error_prefix;
    std::chrono::milliseconds ends_after;
  } cases[] = {
      {"header lines without end, status wanted", endless_head, false, "POST ", 900ms},
      {"header lines without end, body wanted", endless_head, true, "POST ", 900ms},
      {"a body without end", endless_body, true, "decode: ", 1900ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    DripServer dripping(c.pieces, 300ms);
    auto [result, took] =
        timed(exchange_with(dripping.url(std::string(wire::kHeartbeatPath)), c.reads_answer));
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().render().starts_with(c.error_prefix)) << result.error().render();
    EXPECT_GE(took, c.ends_after);
    EXPECT_LT(took, 3500ms) << "the deadline is twice the time-out";
  }
}

TEST(ConsoleExchange, RedirectsStayWithinTheConsolesOrigin) {
  LoopbackServer elsewhere;
  elsewhere.http().Post(".*", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("{\"ok\":true}", "application/json");
  });
  elsewhere.start();
  LoopbackServer console;
  console.http().Post("/moved", [&](const httplib::Request&, httplib::Response& response) {
    response.status = 307;
    response.set_header("Location", std::string(wire::kHeartbeatPath));
  });
  console.http().Post("/away", [&](const httplib::Request&, httplib::Response& response) {
    response.status = 308;
    response.set_header("Location", elsewhere.url("/collect"));
  });
  console.http().Post("/secure", [&](const httplib::Request&, httplib::Response& response) {
    response.status = 307;
    response.set_header("Location", "https://127.0.0.1:" + std::to_string(console.port()) + "/x");
  });
  console.http().Post(std::string(wire::kHeartbeatPath),
                      [](const httplib::Request& request, httplib::Response& response) {
                        response.set_content(request.body, "application/json");
                      });
  console.start();

  auto same = console::exchange(exchange_with(console.url("/moved"), true));
  ASSERT_TRUE(same) << same.error().render();
  EXPECT_EQ(*same, R"({"device_token":"tok-1"})") << "the body goes along within the origin";

  for (const auto& [path, target] :
       {std::pair{"/away", elsewhere.url("/collect")},
        std::pair{"/secure", "https://127.0.0.1:" + std::to_string(console.port()) + "/x"}}) {
    auto refused = console::exchange(exchange_with(console.url(path), true));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().render(),
              "POST " + console.url(path) + ": refusing a redirect to another origin: " + target);
  }
  EXPECT_EQ(elsewhere.request_count(), 0u) << "the token never left the console's origin";
}

TEST(ConsoleExchange, AnswersAreReadUpToACap) {
  LoopbackServer console;
  for (auto [path, size, status] :
       {std::tuple{"/exact", console::kLongestAnswer, 200},
        std::tuple{"/over", console::kLongestAnswer + 1, 200},
        std::tuple{"/over-refused", console::kLongestAnswer + 1, 500}}) {
    // Size and status are captured by value because the handler runs after the loop's variables
    // are gone.
    console.http().Post(path, [size, status](const httplib::Request&, httplib::Response& response) {
      response.status = status;
      response.set_content(std::string(size, 'x'), "text/plain");
    });
  }
  console.start();
  auto exact = console::exchange(exchange_with(console.url("/exact"), true));
  ASSERT_TRUE(exact) << exact.error().render();
  EXPECT_EQ(exact->size(), console::kLongestAnswer);
  auto over = console::exchange(exchange_with(console.url("/over"), true));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().render(), "decode: answer is longer than 1048576 bytes");
  auto refused = console::exchange(exchange_with(console.url("/over-refused"), true));
  ASSERT_FALSE(refused);
  // The status decides before the length does: a 500 with one byte too many is reported as a
  // rejection with an empty excerpt, not as a "decode: " error.
  EXPECT_EQ(refused.error().render(), "rejected 500: ");
}

}  // namespace
