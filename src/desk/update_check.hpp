#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "desk/channel.hpp"
#include "product.hpp"
#include "wire/records.hpp"

// Asks the console whether a newer client exists. It only informs: nothing is downloaded.
namespace desk {

inline constexpr std::string_view CLIENT_VERSION = product::kClientVersion;
inline constexpr std::chrono::seconds kUpdateCheckTimeout{8};

// The numbers of a dotted version: each piece's leading digits (0 when none, or too large).
std::vector<std::uint64_t> version_parts(std::string_view version);

// True when `a` is a later version than `b`; missing pieces count as 0.
bool compare_versions(std::string_view a, std::string_view b);

using wire::ClientRelease;

// The console address: TARVIK_CONSOLE_URL when set (an empty value as it is), else the built-in
// origin (none in a build that names none); without trailing "/". Without one, no update is
// checked.
std::string update_console_base();

// What a check ends with: the short form for the detail line, and the whole sentence for the
// run log, where the reason of a failure can be read; for a newer release, its version and the
// page it is downloaded from (an http or https address, else empty), which the window shows.
struct UpdateVerdict {
  std::string detail;
  std::string log_line;
  std::string new_version;
  std::string page;
  bool operator==(const UpdateVerdict&) const = default;
};

// The verdict on a release (or on the failure to get one).
UpdateVerdict update_verdict(const Result<ClientRelease>& release);

// Worker routine: GETs "{base}/api/client/release" and sends one verdict.
void check_for_update(Sender<UpdateVerdict> verdicts,
                      std::chrono::milliseconds timeout = kUpdateCheckTimeout);

}  // namespace desk
