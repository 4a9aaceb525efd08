// The verified download against a real HTTP server on 127.0.0.1.

#include <gtest/gtest.h>

#include <thread>

#include "agent/artifact/checksum.hpp"
#include "agent/artifact/download.hpp"
#include "agent/artifact/sidecar.hpp"
#include "agent/paths.hpp"
#include "common/sha256.hpp"
#include "common/text.hpp"
#include "support/patterned_bytes.hpp"
#include "support/agent_sandbox.hpp"
#include "support/drip_server.hpp"
#include "support/loopback_server.hpp"
#include "support/temp_env.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::AgentHome;
using testing_support::LoopbackServer;
using testing_support::read_file_bytes;
using testing_support::write_file_bytes;

const std::string kContent = "image bytes\n";
const std::string kSum = Sha256::hex(kContent);
// The same digest in capitals, to show that input in either case comes out as the lower-case kSum.
// It is built from kSum, so it has to stay below it: constants in one file are initialised in the
// order they are written.
const std::string kUpperSum = [] {
  std::string upper = kSum;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}();

// Waits short enough for a test, and one try: these cases are about a single answer.
const DownloadTuning kOneTry = [] {
  DownloadTuning tuning;
  tuning.idle_timeout = 10s;
  tuning.tries_per_piece = 1;
  return tuning;
}();

// Downloads with no expected checksum and the default number of connections, so the tests using it
// look at the transfer itself. Those that count requests also show that no sidecar is asked for
// here.
Result<DownloadOutcome> fetch(const std::string& url, const fs::path& target,
                              const DownloadTuning& tuning = kOneTry) {
  return download_verified(DownloadJob{url, target}, tuning);
}

// Gives "" when there is no log yet, so comparing with "" also covers a run that logged nothing.
std::string log_text() {
  return fs::exists(paths::log_path()) ? read_file_bytes(paths::log_path()) : "";
}

TEST(NormalizeSha256, AcceptedAndRejectedForms) {
  // Accepted are surrounding whitespace (the wide space U+3000 too), a lower-case "sha256:" and a
  // file name after the sum. Refused are an upper-case "SHA256:", 63 or 65 digits, and 64
  // characters ending in a "g", which is not hexadecimal.
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {
      {kSum, true},
      {kUpperSum, true},
      {"sha256:" + kUpperSum, true},
      {"  " + kSum + "  image.wim\n", true},
      {"\u3000" + kSum, true},
      {"SHA256:" + kSum, false},
      {kSum.substr(1), false},
      {kSum + "0", false},
      {std::string(63, 'a') + "g", false},
      {"", false},
      {"hello", false},
  };
  for (const auto& c : cases) {
    auto normalized = normalize_sha256(c.text);
    EXPECT_EQ(normalized.has_value(), c.valid) << c.text;
    if (normalized) {
      // Whatever form was accepted, the result is the bare lower-case digest, so callers can
      // compare it as a plain string.
      EXPECT_EQ(*normalized, kSum);
    } else {
      EXPECT_EQ(normalized.error().render(), "invalid sha256 checksum: " + quote_excerpt(c.text));
    }
  }
  // A host's words are quoted in part: the error stays small whatever it is sent.
  auto huge = normalize_sha256(std::string(1 << 20, 'x'));
  ASSERT_FALSE(huge);
  // A mebibyte of "x" comes back as its first 64 characters and an ellipsis.
  EXPECT_EQ(huge.error().render(), "invalid sha256 checksum: " + std::string(64, 'x') + "…");
}

TEST(Sha256File, HashesFilesAndNamesWhatCannotBeOpened) {
  testing_support::TempDir dir;
  write_file_bytes(dir.path() / "empty", "");
  // The SHA-256 of no bytes at all: an empty file is hashed like any other and is not an error.
  EXPECT_EQ(*sha256_file(dir.path() / "empty"),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  std::string big(3 * (1 << 20) + 17, 'x');  // crosses the reader's buffers unevenly
  write_file_bytes(dir.path() / "big", big);
  EXPECT_EQ(*sha256_file(dir.path() / "big"), Sha256::hex(big));
  auto missing = sha256_file(dir.path() / "missing");
  ASSERT_FALSE(missing);
  // Compares the outer message alone; the system's reason for the failure lies further down the
  // error.
  EXPECT_EQ(missing.error().outermost(), "open " + (dir.path() / "missing").string());

  write_file_bytes(dir.path() / "image", kContent);
  EXPECT_TRUE(verify_sha256(dir.path() / "image", kUpperSum));
  // Well formed but not this file's digest, so the check gets past parsing and fails at the
  // comparison.
  std::string other(64, '0');
  auto mismatch = verify_sha256(dir.path() / "image", other);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().render(), "sha256 mismatch for " + (dir.path() / "image").string() +
                                           ": expected " + other + ", got " + kSum);
  // A mismatch is reported without touching the file; removing it is left to the caller.
  EXPECT_EQ(read_file_bytes(dir.path() / "image"), kContent);
  // Both the file and the checksum are bad here. The error is about the checksum, which shows that
  // it is parsed before the file is opened.
  EXPECT_EQ(verify_sha256(dir.path() / "missing", "x").error().render(),
            "invalid sha256 checksum: x");
}

TEST(ResolveExpected, ExplicitChecksumNeedsNoRequest) {
  AgentHome home;
  LoopbackServer server;
  server.start();
  auto resolved = resolve_expected_sha256("sha256:" + kUpperSum, server.url("/a.wim"), false);
  ASSERT_TRUE(resolved);
  EXPECT_EQ(*resolved, kSum);
  // Passing true for allow_unverified does not excuse a malformed explicit checksum: it is refused
  // instead of being treated as not given.
  auto short_one = resolve_expected_sha256(kSum.substr(1), server.url("/a.wim"), true);
  ASSERT_FALSE(short_one);
  EXPECT_EQ(short_one.error().render(), "invalid sha256 checksum: " + kSum.substr(1));
  // Covers both calls above: neither the valid nor the malformed checksum led to a sidecar
  // request.
  EXPECT_EQ(server.request_count(), 0u);
}

// One answer to the sidecar request and what must come of it. An empty `error` means that
// resolving succeeds, and `checksum` is then the result, where nullopt stands for a download
// allowed to go on without one.
struct SidecarCase {
  const char* why;
  int status;  // 0: nothing listens
  std::string body;
  bool allow_unverified;
  std::optional<std::string> checksum;  // when resolved
  std::string error;  // when refused; "{url}" and "{sidecar}" are filled in, a last "…" stands
                      // for the rest
  bool warning_logged = false;
};

std::string fill(std::string text, const std::string& url, const std::string& sidecar) {
  for (auto [key, value] :
       {std::pair<std::string, std::string>{"{url}", url}, {"{sidecar}", sidecar}}) {
    // Searches from the start until the key is gone, since the refusal text holds "{url}" twice.
    // This ends because neither address contains a placeholder; a value containing its own key
    // would loop forever.
    for (std::size_t at; (at = text.find(key)) != std::string::npos;)
      text.replace(at, key.size(), value);
  }
  return text;
}

TEST(ResolveExpected, SidecarOutcomes) {
  // The cases separate a checksum that is absent (404 or a blank body) from one that could not be
  // obtained (500, unreadable text, no connection, an endless body). Absence gives this refusal,
  // or silence when unverified downloads are allowed; the others give the underlying error, or a
  // warning in the log.
  const std::string refusal =
      "refusing unverified download from {url}: pass sha256 or publish {url}.sha256";
  const SidecarCase cases[] = {
      {"two-column listing", 200, kUpperSum + "  win11.wim\n", false, kSum, ""},
      {"prefixed", 200, "sha256:" + kSum, true, kSum, ""},
      {"404 refused", 404, "", false, std::nullopt, refusal},
      {"404 allowed, silently", 404, "", true, std::nullopt, ""},
      {"empty body is absent", 200, " \n", false, std::nullopt, refusal},
      {"500 refused", 500, "<html>oops</html>", false, std::nullopt,
       "fetch checksum sidecar for {url}; pass sha256 explicitly: GET {sidecar}: HTTP 500: "
       "Internal Server Error"},
      {"500 allowed, with a warning", 500, "", true, std::nullopt, "", true},
      {"hello refused", 200, "hello world", false, std::nullopt,
       "fetch checksum sidecar for {url}; pass sha256 explicitly: invalid sha256 checksum: hello"},
      {"hello allowed, with a warning", 200, "hello", true, std::nullopt, "", true},
      {"nothing listens, refused: a network failure, not a missing checksum", 0, "", false,
       std::nullopt,
       "fetch checksum sidecar for {url}; pass sha256 explicitly: GET {sidecar}: Failed to "
       "connect…"},
      {"nothing listens, allowed, with a warning", 0, "", true, std::nullopt, "", true},
      {"endless body refused", 200, std::string(2 << 20, 'a'), false, std::nullopt,
       "fetch checksum sidecar for {url}; pass sha256 explicitly: read {sidecar}: answer is longer "
       "than 1048576 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // A new home for each case starts with an empty log, so the count of warning lines below
    // belongs to this case alone.
    AgentHome home;
    LoopbackServer server;
    server.http().Get("/img/win11.wim.sha256",
                      [&](const httplib::Request&, httplib::Response& response) {
                        response.status = c.status;
                        response.set_content(c.body, "text/plain");
                      });
    server.start();
    // For status 0 the address points at a port where nothing listens; the server started above is
    // simply not contacted.
    int port = c.status == 0 ? testing_support::closed_port() : server.port();
    // The sidecar's name is built from the path: "/img/win11.wim?token=1#part" must lead to
    // "/img/win11.wim.sha256", with ".sha256" neither inside the query nor after the fragment.
    std::string url = "http://127.0.0.1:" + std::to_string(port) + "/img/win11.wim?token=1#part";
    std::string sidecar = "http://127.0.0.1:" + std::to_string(port) + "/img/win11.wim.sha256";

    auto resolved = resolve_expected_sha256(std::nullopt, url, c.allow_unverified);
    if (c.error.empty()) {
      ASSERT_TRUE(resolved) << resolved.error().render();
      // For an allowed download without a checksum both sides are nullopt, so this also checks
      // that no digest was made up.
      EXPECT_EQ(*resolved, c.checksum);
    } else {
      ASSERT_FALSE(resolved);
      std::string expected = fill(c.error, url, sidecar);
      if (expected.ends_with("…")) {
        // The ellipsis is several bytes in UTF-8, so its whole size is cut, not one character.
        // What remains is compared as a prefix, leaving the end of the connection error open.
        expected.resize(expected.size() - std::string("…").size());
        EXPECT_TRUE(resolved.error().render().starts_with(expected)) << resolved.error().render();
      } else {
        EXPECT_EQ(resolved.error().render(), expected);
      }
    }
    if (c.warning_logged) {
      std::string log = log_text();
      EXPECT_NE(log.find("] warning: checksum sidecar unavailable for " + url + ": "),
                std::string::npos)
          << log;
      // Each log entry ends in a newline, so one newline means one warning and no other entry
      // beside it.
      EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
      if (c.status == 500) {
        EXPECT_NE(log.find(": GET " + sidecar + ": HTTP 500"), std::string::npos) << log;
      }
    } else {
      // Also covers the allowed 404: a host that publishes no checksum is an ordinary case and
      // leaves no trace in the log.
      EXPECT_EQ(log_text(), "");
    }
    if (c.status != 0) {
      // One request even for the 500: the sidecar is not asked for again after a server error.
      ASSERT_EQ(server.request_count(), 1u);
      EXPECT_EQ(server.requests()[0].target, "/img/win11.wim.sha256")
          << "query and fragment are cut";
    }
  }
}

// A checksum listing is a small answer: dripping it cannot keep the download waiting.
TEST(ResolveExpected, ADrippingSidecarEndsAtItsDeadline) {
  AgentHome home;
  // The header promises 64 bytes and the digits then follow one at a time, 300 ms apart, about 19
  // s in all. Data keeps arriving, so a limit on silence alone would not fire; the 1 s passed
  // below has to bound the whole answer.
  std::vector<std::string> pieces{"HTTP/1.1 200 OK\r\nContent-Length: 64\r\n\r\n"};
  for (char digit : kSum) pieces.push_back(std::string(1, digit));
  testing_support::DripServer server(pieces, 300ms);
  auto start = std::chrono::steady_clock::now();
  auto resolved = resolve_expected_sha256(std::nullopt, server.url("/a.wim"), false, 1s);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(resolved);
  EXPECT_TRUE(resolved.error().render().starts_with(
      "fetch checksum sidecar for " + server.url("/a.wim") + "; pass sha256 explicitly: read " +
      server.url("/a.wim.sha256") + ": "))
      << resolved.error().render();
  // Leaves room for a slow machine above the 1 s deadline, yet stays far below the 19 s that the
  // full answer takes.
  EXPECT_LT(took, 3500ms);
}

TEST(Download, FollowsRedirectsAndSendsNoHeaderOfItsOwn) {
  testing_support::TempDir dir;
  LoopbackServer server;
  server.http().Get("/old", [](const httplib::Request&, httplib::Response& response) {
    response.set_redirect("/new");
  });
  server.http().Get("/new", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(kContent, "application/octet-stream");
  });
  server.start();
  // Neither "deep" nor "er" exists yet: the download has to create the folders above its target.
  fs::path destination = dir.path() / "deep" / "er" / "image.wim";
  ASSERT_TRUE(fetch(server.url("/old"), destination));
  EXPECT_EQ(read_file_bytes(destination), kContent);
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].target, "/new");
  // Looks at the request after the redirect, where a default User-Agent would show as well.
  EXPECT_FALSE(requests[1].headers.count("User-Agent"));
}

// Sizes around the download's write buffers, curl's receive buffer and the hash's read chunk:
// what arrives is written and hashed byte for byte, over one connection and several.
TEST(Download, EveryBufferBoundaryArrivesByteExact) {
  testing_support::TempDir dir;
  std::vector<std::size_t> sizes{0, 1};
  // One byte below, at and above each boundary, for example 524,287, 524,288 and 524,289 around
  // 512 KiB. With the empty file and the single byte that makes 11 sizes, each fetched over one
  // and over three connections.
  for (std::size_t boundary : {std::size_t{512} << 10, kSha256FileChunk, std::size_t{4} << 20}) {
    for (std::size_t size : {boundary - 1, boundary, boundary + 1}) sizes.push_back(size);
  }
  // The server and the check both build their bytes with this function, so its arguments must give
  // the same pattern each time.
  auto content_of = [](std::size_t size) { return testing_support::patterned_bytes(size, 5); };
  LoopbackServer server;
  server.http().Get(R"(/(\d+))", [&](const httplib::Request& request, httplib::Response& response) {
    response.set_content(content_of(std::stoul(request.matches[1])), "application/octet-stream");
  });
  server.start();
  for (int connections : {1, 3}) {
    for (std::size_t size : sizes) {
      SCOPED_TRACE(std::to_string(size) + " bytes over " + std::to_string(connections));
      // The name holds the connection count and the size, so no download meets the file of an
      // earlier one.
      fs::path destination =
          dir.path() / (std::to_string(connections) + "-" + std::to_string(size));
      std::string content = content_of(size);
      DownloadJob job{server.url("/" + std::to_string(size)), destination, Sha256::hex(content),
                      connections};
      auto downloaded = download_verified(job, kOneTry);
      ASSERT_TRUE(downloaded) << downloaded.error().render();
      // Compared inside EXPECT_TRUE, as EXPECT_EQ would print megabytes of binary data on a
      // failure.
      EXPECT_TRUE(read_file_bytes(destination) == content);
      EXPECT_EQ(downloaded->sha256, Sha256::hex(content));
    }
  }
}

TEST(Download, ErrorStatusLeavesNoFile) {
  testing_support::TempDir dir;
  LoopbackServer server;
  server.http().Get("/secret.wim", [](const httplib::Request&, httplib::Response& response) {
    response.status = 403;
    response.set_content("no", "text/plain");
  });
  server.start();
  fs::path destination = dir.path() / "images" / "secret.wim";
  // Uses the default tuning instead of kOneTry: with a single try allowed, the one request counted
  // below would say nothing about retries.
  auto downloaded = fetch(server.url("/secret.wim"), destination, DownloadTuning{});
  ASSERT_FALSE(downloaded);
  EXPECT_EQ(downloaded.error().render(),
            "GET " + server.url("/secret.wim") + ": HTTP 403: Forbidden")
      << "a 4xx is not tried again";
  EXPECT_EQ(server.request_count(), 1u);
  EXPECT_TRUE(fs::is_directory(dir.path() / "images"));
  // The target's folder has been made by then, but nothing is left in it, neither the image nor a
  // partial file.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "images"), {}), 0);

  auto unreachable = fetch(
      "http://127.0.0.1:" + std::to_string(testing_support::closed_port()) + "/x", destination);
  ASSERT_FALSE(unreachable);
  EXPECT_TRUE(unreachable.error().outermost().starts_with("GET http://127.0.0.1:"));
}

TEST(Download, GoesThroughTheProxyNamedByHttpProxy) {
  testing_support::TempDir dir;
  LoopbackServer proxy;
  proxy.http().Get(".*", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("via proxy", "text/plain");
  });
  proxy.start();
  testing_support::ScopedEnv env;
  // The other proxy variables are cleared because the machine's own could change the outcome: a
  // lower-case http_proxy takes precedence over HTTP_PROXY, and a no_proxy entry could exempt the
  // host.
  env.set("http_proxy", std::nullopt);
  env.set("all_proxy", std::nullopt);
  env.set("ALL_PROXY", std::nullopt);
  env.set("no_proxy", std::nullopt);
  env.set("NO_PROXY", std::nullopt);
  env.set("HTTP_PROXY", proxy.url(""));
  // The origin does not exist: only the proxy can answer.
  ASSERT_TRUE(fetch("http://images.invalid/win11.wim", dir.path() / "a.wim"));
  EXPECT_EQ(read_file_bytes(dir.path() / "a.wim"), "via proxy");
  ASSERT_EQ(proxy.request_count(), 1u);
  // A proxy is sent the full address in the request line, where an origin server would see just
  // "/win11.wim".
  EXPECT_EQ(proxy.requests()[0].target, "http://images.invalid/win11.wim");
}

TEST(Download, TimeOutBoundsEachReadNotTheWholeTransfer) {
  testing_support::TempDir dir;
  LoopbackServer server;
  // Builds a handler that sends `pieces` pieces of 4 bytes, with a pause before each one but the
  // first and before the end. `offset` is the number of bytes sent so far, so ten pieces end at
  // offset 40.
  auto serve_in_pieces = [](std::chrono::milliseconds pause, int pieces) {
    return [=](const httplib::Request&, httplib::Response& response) {
      // A chunked answer carries no Content-Length, so the client cannot know how much is still to
      // come.
      response.set_chunked_content_provider("application/octet-stream",
                                            [=](std::size_t offset, httplib::DataSink& sink) {
                                              if (offset > 0) std::this_thread::sleep_for(pause);
                                              if (offset >= static_cast<std::size_t>(pieces) * 4) {
                                                sink.done();
                                              } else {
                                                sink.write("data", 4);
                                              }
                                              return true;
                                            });
    };
  };
  server.http().Get("/trickle", serve_in_pieces(300ms, 10));  // 3 s in all, never silent for 1 s
  // The first 4 bytes come at once and then 3 s of silence, three times the limit set below.
  server.http().Get("/stall", serve_in_pieces(3000ms, 2));
  server.start();

  DownloadTuning one_second = kOneTry;
  one_second.idle_timeout = 1s;
  // Ten pauses of 300 ms take three times the idle limit in total, so success shows that the clock
  // starts again with the data that arrives.
  ASSERT_TRUE(fetch(server.url("/trickle"), dir.path() / "trickle", one_second));
  EXPECT_EQ(read_file_bytes(dir.path() / "trickle").size(), 40u);

  auto stalled = fetch(server.url("/stall"), dir.path() / "stall", one_second);
  ASSERT_FALSE(stalled);
  // The limit is reported in milliseconds, and with kOneTry's single try this is the error of the
  // first stall, not of a later attempt.
  EXPECT_EQ(stalled.error().render(),
            "GET " + server.url("/stall") + ": no data received for 1000 ms");
  EXPECT_FALSE(fs::exists(dir.path() / "stall.part"))
      << "a body without a length cannot be resumed: nothing is kept";
}

TEST(HttpStatus, ReasonPhrases) {
  EXPECT_EQ(http_status_message(404), "HTTP 404: Not Found");
  EXPECT_EQ(http_status_message(500), "HTTP 500: Internal Server Error");
  // A code without a registered phrase still gives a complete message.
  EXPECT_EQ(http_status_message(299), "HTTP 299: <unknown status code>");
}

TEST(Proxy, ChosenFromTheEnvironmentPerScheme) {
  std::map<std::string, std::string> env;
  // Stands in for getenv and reads `env` by reference, so each change to the map below shows in
  // the next call while the process's own environment stays out of it.
  auto lookup = [&](const char* name) -> std::optional<std::string> {
    auto found = env.find(name);
    return found == env.end() ? std::nullopt : std::optional<std::string>(found->second);
  };
  EXPECT_EQ(proxy_from_environment("http://a/", lookup).proxy, "");
  env = {{"HTTP_PROXY", "http://upper:1"},
         {"HTTPS_PROXY", "http://secure:2"},
         {"ALL_PROXY", "http://all:3"},
         {"NO_PROXY", "localhost,.corp"}};
  // The variable for the scheme wins over ALL_PROXY, which is set as well.
  EXPECT_EQ(proxy_from_environment("http://a/", lookup).proxy, "http://upper:1");
  // The scheme is recognised in capitals too; otherwise this address would not get the HTTPS
  // proxy.
  EXPECT_EQ(proxy_from_environment("HTTPS://a/", lookup).proxy, "http://secure:2");
  EXPECT_EQ(proxy_from_environment("http://a/", lookup).no_proxy, "localhost,.corp");
  env["http_proxy"] = "http://lower:4";
  // With both spellings set, the lower-case one wins.
  EXPECT_EQ(proxy_from_environment("http://a/", lookup).proxy, "http://lower:4");
  env.erase("HTTPS_PROXY");
  // Without a variable for its own scheme, https falls back to ALL_PROXY and does not borrow the
  // http proxy, though one is still set.
  EXPECT_EQ(proxy_from_environment("https://a/", lookup).proxy, "http://all:3");
}

}  // namespace

namespace {

// A TLS server whose certificate no public root vouches for: the download must refuse it, which
// shows that certificates are checked (against the built-in roots, not whatever the host has).
TEST(Download, RefusesAServerCertificateNoRootVouchesFor) {
  testing_support::TempDir dir;
  // Runs openssl in the temporary folder, so the relative names key.pem and cert.pem land there,
  // where the server started below looks for them.
  testing_support::ProcessOptions quiet{{{"PATH", "/usr/bin:/bin"}}, dir.path()};
  auto made = testing_support::run_process(
      {"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
       "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", "key.pem", "-out",
       "cert.pem"},
      quiet);
  ASSERT_EQ(made.exit_status, 0) << made.err;
  int port = testing_support::closed_port();
  testing_support::BackgroundProcess server(
      {"openssl", "s_server", "-quiet", "-www", "-accept", "127.0.0.1:" + std::to_string(port),
       "-cert", "cert.pem", "-key", "key.pem"},
      dir.path());
  std::string url = "https://127.0.0.1:" + std::to_string(port) + "/image.wim";
  // The result needs some value before the loop; the first attempt replaces it.
  Result<DownloadOutcome> downloaded = fail("not tried");
  // Bounded wait for the server to listen: a refused connection means it is not up yet.
  for (int attempt = 0; attempt < 100; ++attempt) {
    downloaded = fetch(url, dir.path() / "out" / "image.wim");
    // "Could" appears in curl's message for a refused connection, and that alone leads to another
    // try, at most 100 with 50 ms between them. Success also leaves the loop, so a download that
    // wrongly went through fails the assertion below at once.
    if (downloaded || downloaded.error().render().find("Could") == std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_FALSE(downloaded);
  EXPECT_EQ(downloaded.error().outermost(), "GET " + url);
  // Ties the refusal to the certificate: a server that never came up would also fail the download,
  // but without this word.
  EXPECT_NE(downloaded.error().render().find("certificate"), std::string::npos)
      << downloaded.error().render();
  EXPECT_FALSE(fs::exists(dir.path() / "out" / "image.wim"));
}

}  // namespace
