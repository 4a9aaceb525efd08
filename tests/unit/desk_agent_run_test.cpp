/*
 * Checks the texts that pass between the client and the agent it runs: the arguments built for an
 * image pull and for prepare, the exit code as shown, and the reason taken from an error. Each is
 * a plain conversion from input to output, so no agent is started and the tests share no state.
 */
#include <gtest/gtest.h>

#include "common/text.hpp"
#include "desk/agent_run.hpp"
#include "desk/flows.hpp"

namespace {

using namespace desk;

TEST(AgentRuns, ExitCodesAndTheImagePullsArguments) {
  // Codes up to 0x7FFFFFFF are shown in decimal, and from 0x80000000 on in hexadecimal, the form
  // in which Windows crash codes such as 0xc0000005 are known.
  EXPECT_EQ(exit_code_text(0), "0");
  EXPECT_EQ(exit_code_text(2), "2");
  EXPECT_EQ(exit_code_text(0x7FFFFFFF), "2147483647");
  EXPECT_EQ(exit_code_text(0xC0000005), "0xc0000005");
  EXPECT_EQ(exit_code_text(0x80000000), "0x80000000");
  using Args = std::vector<std::string>;
  // Leaves the sku and the url as given, so that any trimming seen below is the work of
  // to_arguments.
  auto pull = [](std::string sku, std::optional<std::string> url, int connections,
                 std::optional<std::string> sha256 = std::nullopt,
                 std::optional<std::string> edition_id = std::nullopt) {
    return PullRequest{std::move(sku), std::move(url), std::move(sha256),
                       false,          connections,    std::move(edition_id)};
  };
  // An empty url drops the option together with its value, while the connections are written even
  // when there is just one.
  EXPECT_EQ(to_arguments(pull("win11-pro-x64", "", 1)),
            (Args{"image", "pull", "--sku", "win11-pro-x64", "--connections", "1"}));
  // The sku keeps its outer spaces, unlike the url: it is passed on exactly as it is.
  EXPECT_EQ(to_arguments(pull(" odd sku ", " \t ", 8)),
            (Args{"image", "pull", "--sku", " odd sku ", "--connections", "8"}));
  EXPECT_EQ(
      to_arguments(pull("s", "  http://x/a.wim \n", 16)),
      (Args{"image", "pull", "--sku", "s", "--url", "http://x/a.wim", "--connections", "16"}));
  const std::string sum(64, 'c');
  // The vectors are compared in order, so the sequence of the options is fixed here too.
  EXPECT_EQ(to_arguments(pull("s", "http://x/a.wim", 1, sum, "Professional")),
            (Args{"image", "pull", "--sku", "s", "--url", "http://x/a.wim", "--sha256", sum,
                  "--edition-id", "Professional", "--connections", "1"}));
}

TEST(AgentRuns, ThePreparesArguments) {
  using Args = std::vector<std::string>;
  const std::string sum(64, 'c');
  // An empty checksum leaves out --pe-sha256 instead of passing an empty value, and the backup
  // items become one argument joined by commas.
  struct Case {
    const char* why;
    desk::InstallRequest request;
    Args args;
  } cases[] = {
      {"nothing to add", {}, {"prepare", "--production"}},
      {"the catalog's PE bundle, verified",
       {{}, false, {}, PeSource{"https://x/pe.zip", sum}},
       {"prepare", "--production", "--pe-url", "https://x/pe.zip", "--pe-sha256", sum}},
      {"a bundle without a checksum: the sidecar decides",
       {{}, false, {}, PeSource{"https://x/pe.zip", ""}},
       {"prepare", "--production", "--pe-url", "https://x/pe.zip"}},
      {"a backup too",
       {{}, true, {"desktop", "documents"}, PeSource{"http://x/pe.zip", ""}},
       {"prepare", "--production", "--pe-url", "http://x/pe.zip", "--backup", "desktop,documents",
        "--backup-allow-skips"}},
  };
  for (const auto& c : cases) EXPECT_EQ(prepare_arguments(c.request), c.args) << c.why;
}

// What the client shows of an agent's error: one safe line of sensible length.
TEST(AgentRuns, TheReasonAFailedRunGives) {
  // The limit counts bytes, and the mark "…" takes 3 of them in UTF-8, so a long text keeps
  // kLongestReason - 3 bytes. In the last row one byte is left before the mark, too few for the
  // 3-byte "系", so the whole character goes and the result is one byte under the limit.
  struct Case {
    const char* why;
    std::string error;
    std::string reason;
  } cases[] = {
      {"nothing", "", ""},
      {"the usual line", "error: no image_sku in job state\n", "no image_sku in job state"},
      {"several lines become one",
       "error: Apply-BootOnce.ps1 failed:\r\n无法写入启动项\r\n\r\n  access denied  \r\n",
       "Apply-BootOnce.ps1 failed: 无法写入启动项 access denied"},
      {"controls escaped, invalid bytes replaced", "error: bad \x1b[2J\xff\x07 end",
       "bad \\u{1b}[2J\uFFFD\\u{07} end"},
      {"a usage error without the mark", "unexpected argument '--x'\n",
       "unexpected argument '--x'"},
      {"exactly the longest", std::string(kLongestReason, 'r'), std::string(kLongestReason, 'r')},
      {"one byte over: cut with a mark", std::string(kLongestReason + 1, 'r'),
       std::string(kLongestReason - 3, 'r') + "…"},
      {"a character across the cut stays whole", std::string(kLongestReason - 4, 'r') + "系统",
       std::string(kLongestReason - 4, 'r') + "…"},
  };
  for (const auto& c : cases) {
    std::string reason = shown_text(c.error);
    EXPECT_EQ(reason, c.reason) << c.why;
    EXPECT_LE(reason.size(), kLongestReason) << c.why;
    EXPECT_TRUE(is_printable_lines(reason) && reason.find('\n') == std::string::npos) << c.why;
  }
}

}  // namespace
