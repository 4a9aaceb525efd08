#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "common/error.hpp"
#include "desk/channel.hpp"

// The agent as the client runs it: where it is found, how the copy the client carries is
// written out, and the two worker routines that run it and report in JobEvents.
namespace desk {

struct StepEvent {
  unsigned step;  // 0 to 4
  std::string text;
  bool operator==(const StepEvent&) const = default;
};
struct DoneEvent {
  std::string text;
  bool operator==(const DoneEvent&) const = default;
};
struct FailedEvent {
  std::string text;
  bool operator==(const FailedEvent&) const = default;
};
using JobEvent = std::variant<StepEvent, DoneEvent, FailedEvent>;

// Where an agent is looked for, in order: beside the client (where one is written when none is
// found), then the machine-wide kit root.
struct AgentLocations {
  std::filesystem::path beside_client;  // empty when the client's own path is unknown
  std::filesystem::path machine_wide;
  // Where the machine-wide agent runs from once its bytes are checked: a folder only this user
  // may write, so that nobody can swap the file between the check and a run minutes later.
  std::filesystem::path private_copy;
};

// The locations for the running client: its own directory, the kit root of a default
// installation (on Linux the agent's own kit root rule), and the agent's per-user data folder.
AgentLocations agent_locations();

// The first existing agent file. Beside the client any file counts, as it is; the machine-wide
// one only when its bytes are those of `carried`: anyone may write that folder, and a planted
// or stale agent must never run with the client's rights. Fails with "未找到 corvane.exe".
Result<std::filesystem::path> locate_agent(const AgentLocations& locations,
                                           std::string_view carried);

// The agent to run. The one beside the client as it is; for the machine-wide one, a copy of its
// checked bytes in the private folder (never the machine-wide file itself, which another user
// may replace at any time); else `carried` written beside the client (whole or not at all:
// written under a new name and renamed), located again. Fails with
// "释放组件失败 {path}: {error}".
Result<std::filesystem::path> ensure_agent(const AgentLocations& locations,
                                           std::string_view carried);

// Takes away the agent files that earlier runs of the client left half-written (a window
// closed, or the process killed, while one was written), when a minute old.
void remove_stale_agent_temporaries(const AgentLocations& locations);

// "1", or "0xc0000005" for a status with its highest bit set.
std::string exit_code_text(std::uint32_t code);

// The agent's arguments for an image pull: the SKU as it is, "--url" only for a URL that is
// not blank once trimmed (and then trimmed).
std::vector<std::string> image_pull_arguments(const std::string& sku, const std::string& url);

// Worker routines: each runs on a thread of its own, owns only its sender and copies of its
// inputs, and sends its last event as exactly one Done or Failed.
void run_install_flow(Sender<JobEvent> events, bool confirm_wipe, AgentLocations locations,
                      std::string_view carried);
void run_image_pull(Sender<JobEvent> events, std::string sku, std::string url,
                    AgentLocations locations, std::string_view carried);

}  // namespace desk
