// The progress line of a long step, seen on a terminal: the real agent with its standard error
// on a pseudo-terminal, pulling from a server on 127.0.0.1 that sends slowly. Under Wine the
// program finds a console there, which Wine draws on the terminal.

#include <gtest/gtest.h>

#include <thread>

#include "common/sha256.hpp"
#include "support/patterned_bytes.hpp"
#include "support/agent_sandbox.hpp"
#include "support/loopback_server.hpp"
#include "support/terminal_screen.hpp"

namespace {

using namespace std::chrono_literals;
using testing_support::LoopbackServer;
using testing_support::Sandbox;

const std::string kSku = "win11-pro-x64";
// 2 MiB at about 512 KiB a second: four seconds, long enough for several redraws.
const std::string kProgressImage = testing_support::patterned_bytes(2 << 20, 7);
constexpr std::size_t kPiece = 64 << 10;
constexpr auto kPause = 125ms;

class SlowImageServer : public LoopbackServer {
 public:
  SlowImageServer() {
    http().Get("/win11.wim", [](const httplib::Request&, httplib::Response& response) {
      response.set_content_provider(
          kProgressImage.size(), "application/octet-stream",
          [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            std::this_thread::sleep_for(kPause);
            return sink.write(kProgressImage.data() + offset, std::min(length, kPiece));
          });
    });
    http().Get("/win11.wim.sha256", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(Sha256::hex(kProgressImage) + "  win11.wim\n", "text/plain");
    });
    start();
  }
};

// Each state of `step`'s line that was drawn, as a person would have read it.
std::vector<std::string> drawings_of(const std::string& written, const std::string& step) {
  std::string text = testing_support::without_escapes(written);
  std::vector<std::string> drawn;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = std::min(text.find_first_of("\r\n", start), text.size());
    std::string piece = text.substr(start, end - start);
    if (piece.starts_with(step + "  ")) drawn.push_back(piece);
    start = end + 1;
  }
  return drawn;
}

TEST(TerminalProgress, APullDrawsOneLineThatMovesAndEnds) {
  SlowImageServer server;
  std::vector<std::string> pull = {"image", "pull",  "--sku",
                                   kSku,    "--url", server.url("/win11.wim")};

  Sandbox sandbox;
  auto quiet = sandbox.run(pull);
  ASSERT_EQ(quiet.exit_status, 0) << quiet.err;
  // The served bytes are no image: the pull warns, on standard error.
  const std::string unconfirmed =
      "warning: the image's editions cannot be read (not a Windows image (no MSWIM mark)): index 1 "
      "will be staged, its edition unconfirmed\n";
  EXPECT_EQ(quiet.err, unconfirmed) << "nothing is drawn where standard error is no terminal";
  EXPECT_EQ(quiet.out, "image ready sku=" + kSku +
                           " path=" + sandbox.data_path_text({"images", kSku + ".wim"}) + "\n");

  // A sandbox of its own: in the first one the image is in place already, and is only hashed.
  Sandbox drawn;
  drawn.stderr_on_terminal = true;
  auto shown = drawn.run(pull);
  ASSERT_EQ(shown.exit_status, 0) << shown.err;
  EXPECT_EQ(shown.out, "image ready sku=" + kSku +
                           " path=" + drawn.data_path_text({"images", kSku + ".wim"}) + "\n")
      << "standard output is the same with a terminal or without";

  auto downloads = drawings_of(shown.err, "downloading image");
  ASSERT_GE(downloads.size(), 4u) << "redrawn several times while it runs: " << shown.err;
  EXPECT_NE(downloads.front(), downloads.back());
  EXPECT_NE(downloads.front().find(" / 2.0 MiB  "), std::string::npos)
      << "the total comes from the answer's length: " << downloads.front();
  bool partial = false;
  for (const auto& line : downloads) partial |= line.find("100%") == std::string::npos;
  EXPECT_TRUE(partial) << "a state before the end was shown: " << shown.err;
  EXPECT_NE(downloads[downloads.size() / 2].find("KiB/s"), std::string::npos)
      << "a rate while it runs: " << downloads[downloads.size() / 2];

  // The line is ended with a line break, the last state showing all of it, the warning on a
  // line of its own beneath. The checksum was computed on the way to the disk: there is no
  // verifying step after the last byte.
  // (Wine's console wraps the warning at its width.)
  auto lines = testing_support::terminal_screen(shown.err);
  ASSERT_GE(lines.size(), 3u) << shown.err;
  EXPECT_TRUE(lines[0].starts_with("downloading image  2.0 MiB / 2.0 MiB  100%  ")) << lines[0];
  EXPECT_NE(lines[0].find(" in 0:0"), std::string::npos) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("warning: the image's editions cannot be read")) << lines[1];
  EXPECT_EQ(lines.back(), "") << "the last line is ended";
  EXPECT_EQ(testing_support::read_file_bytes(drawn.data_dir() / "images" / (kSku + ".wim")),
            kProgressImage);

  // The image in place and right, with no record of its verification: the same pull only
  // hashes it, on a line of its own.
  fs::remove(sandbox.data_dir() / "images" / (kSku + ".wim.verified"));
  sandbox.stderr_on_terminal = true;
  auto hashed = sandbox.run(pull);
  ASSERT_EQ(hashed.exit_status, 0) << hashed.err;
  auto hash_lines = testing_support::terminal_screen(hashed.err);
  ASSERT_GE(hash_lines.size(), 3u) << hashed.err;
  EXPECT_TRUE(hash_lines[0].starts_with("hashing image  2.0 MiB / 2.0 MiB  100%  "))
      << hash_lines[0];
}

// A narrow terminal, natively and under Wine's console: each redraw fits the width, so "\r"
// returns to the start of the one line and no stale lines pile up.
TEST(TerminalProgress, ANarrowTerminalKeepsOneLine) {
  SlowImageServer server;
  Sandbox sandbox;
  sandbox.stderr_on_terminal = true;
  sandbox.terminal_columns = 40;
  auto shown = sandbox.run({"image", "pull", "--sku", kSku, "--url", server.url("/win11.wim")});
  ASSERT_EQ(shown.exit_status, 0) << shown.err;
  auto downloads = drawings_of(shown.err, "downloading image");
  ASSERT_GE(downloads.size(), 4u) << shown.err;
  for (const auto& line : downloads) {
    EXPECT_LT(testing_support::without_escapes(line).size(), 40u) << line;
  }
  // One line of progress; the rest is the warning, wrapped at the width.
  auto lines = testing_support::terminal_screen(shown.err, 40);
  ASSERT_GE(lines.size(), 2u) << shown.err;
  EXPECT_TRUE(lines[0].starts_with("downloading image  ")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("warning: ")) << lines[1];
}

}  // namespace
