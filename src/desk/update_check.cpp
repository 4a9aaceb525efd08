#include "desk/update_check.hpp"

#include <algorithm>

#include "common/json.hpp"
#include "common/text.hpp"
#include "desk/quoted_block.hpp"
#include "desk/texts.hpp"
#include "net/http_client.hpp"
#include "platform/platform.hpp"
#include "wire/endpoints.hpp"

#ifndef TARVIK_DEFAULT_CONSOLE_URL
#error "the build sets TARVIK_DEFAULT_CONSOLE_URL, the maker's console origin"
#endif

namespace desk {
namespace {

// A release answer is small: a console cannot fill the memory with one.
constexpr std::size_t kLongestReleaseAnswer = 1 << 20;

Result<ClientRelease> fetch_release(std::chrono::milliseconds timeout) {
  std::string url = update_console_base() + std::string(wire::kClientReleasePath);
  auto client = HttpClient::build(timeout, HttpPolicy{.overall_deadline = true});
  if (!client) return pass_on(client);
  auto answer = client->get(url, kLongestReleaseAnswer);
  if (!answer) return fail(std::move(answer.error().error).context("GET " + url));
  if (answer->status >= 400 && answer->status <= 599)
    return fail(Error(http_status_message(answer->status)).context("GET " + url));
  return wire::read_client_release(answer->body);
}

}  // namespace

// "1.10.3-rc" gives 1, 10, 3. There is at least one number: an empty text gives a single 0, and
// "1." gives 1, 0.
std::vector<std::uint64_t> version_parts(std::string_view version) {
  std::vector<std::uint64_t> parts;
  for (std::size_t start = 0;;) {
    std::size_t end = std::min(version.find('.', start), version.size());
    std::uint64_t number = 0;
    for (std::size_t i = start; i < end && version[i] >= '0' && version[i] <= '9'; ++i) {
      unsigned digit = static_cast<unsigned>(version[i] - '0');
      // Tested before multiplying, since unsigned arithmetic would wrap silently: after
      // 1844674407370955161 a digit 5 still fits, a 6 does not.
      if (number > (UINT64_MAX - digit) / 10) {
        number = 0;  // too large for 64 bits: as if there were no number
        break;
      }
      number = number * 10 + digit;
    }
    parts.push_back(number);
    if (end == version.size()) return parts;
    start = end + 1;
  }
}

// The first differing piece decides, as a number: "1.10" is later than "1.9". "1.2" and "1.2.0"
// are equal, so neither is later.
bool compare_versions(std::string_view a, std::string_view b) {
  auto left = version_parts(a), right = version_parts(b);
  for (std::size_t i = 0; i < std::max(left.size(), right.size()); ++i) {
    std::uint64_t x = i < left.size() ? left[i] : 0, y = i < right.size() ? right[i] : 0;
    if (x != y) return x > y;
  }
  return false;
}

std::string update_console_base() {
  // fetch_release appends a path that begins with "/", so trailing slashes would double up.
  std::string base = platform::env("TARVIK_CONSOLE_URL").value_or(TARVIK_DEFAULT_CONSOLE_URL);
  while (base.ends_with('/')) base.pop_back();
  return base;
}

// The console's words make one entry of the run log: its version and address one line each,
// its notes a block of their own, set apart, so that no line of theirs passes for an entry.
UpdateVerdict update_verdict(const Result<ClientRelease>& release) {
  if (!release)
    return {texts::kCheckFailedShort,
            texts::kUpdateCheckFailed + one_line(release.error().render())};
  if (!compare_versions(release->version, CLIENT_VERSION))
    return {texts::kUpToDateShort, texts::kUpToDate + std::string(CLIENT_VERSION)};
  std::string version = one_line(release->version);
  if (release->url.empty()) {
    return {texts::kNewVersionShort, texts::kNewVersion + version + texts::kNoPackageYet, version};
  }
  std::string line = texts::kNewVersion + version + texts::kNewVersionThen + one_line(release->url);
  if (!release->notes.empty()) line += "\n" + quoted_block(release->notes);
  // Only a web page is opened in the browser: nothing else a console names.
  bool web = is_web_address(release->url) && is_printable_lines(release->url);
  return {texts::kNewVersionShort, line, version, web ? release->url : std::string()};
}

void check_for_update(Sender<UpdateVerdict> verdicts, std::chrono::milliseconds timeout) {
  if (update_console_base().empty()) {
    verdicts.send(UpdateVerdict{texts::kUpdatesNotChecked, texts::kUpdatesNotChecked});
    return;
  }
  verdicts.send(update_verdict(fetch_release(timeout)));
}

}  // namespace desk
