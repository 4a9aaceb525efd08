#pragma once

#include <optional>
#include <string>
#include <string_view>

// Where the agent and the client reach a console: every path of the wire, spelled here only.
namespace wire {

inline constexpr std::string_view kRegisterPath = "/api/devices/register";
inline constexpr std::string_view kHeartbeatPath = "/api/devices/heartbeat";
inline constexpr std::string_view kProgressPath = "/api/devices/progress";
inline constexpr std::string_view kClientReleasePath = "/api/client/release";

// A command's acknowledgement: "/api/commands/{id}/ack", the id as one path segment.
inline constexpr std::string_view kAckPathPrefix = "/api/commands/";
std::string ack_path(std::string_view command_id);
// The id an acknowledgement's path names once decoded (a server's router decodes it); none for
// another path.
std::optional<std::string> command_id_of_ack_path(std::string_view decoded_path);
// The same as a regular expression whose one group is the id, for a router that matches so.
std::string ack_path_pattern();

// `text` as one path segment: everything but letters, digits, "-", "_" and "~" percent-encoded,
// so that nothing a console sends (a "/", a "..", a "?") can change which endpoint is called.
std::string path_segment(std::string_view text);

}  // namespace wire
