#pragma once

#include <cstdint>
#include <memory>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "agent/report.hpp"
#include "common/error.hpp"
#include "desk/channel.hpp"
#include "desk/flow_control.hpp"
#include "platform/platform.hpp"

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
// The backup before a wipe left out what `text` lists, a line each: the flow waits for the
// user to say whether to go on (FlowControl::answer).
struct BackupIncompleteEvent {
  std::string text;
  bool operator==(const BackupIncompleteEvent&) const = default;
};
using JobEvent = std::variant<StepEvent, DoneEvent, FailedEvent, BackupIncompleteEvent>;

// Where the agent runs from. The client runs only the agent it carries: from a copy of those
// bytes in a folder only this user may write, so that no program put beside the client (in a
// Downloads folder, say) or in the machine-wide kit root ever runs with the client's rights, and
// nobody can swap the file between a check and a run minutes later.
struct AgentLocations {
  std::filesystem::path beside_client;  // empty when the client's own path is unknown
  // The folder of this user's alone (empty: none); the agent leaves its report there for the
  // client to show.
  std::filesystem::path private_dir;

  std::filesystem::path private_copy() const { return private_dir / platform::agent_file_name(); }
};

// What a download asks the agent for.
struct PullRequest {
  std::string sku;
  std::string url;      // none when blank
  int connections = 1;  // the engine's: 1 to 16
  bool operator==(const PullRequest&) const = default;
};

// What an install asks for: the pull of the chosen edition, then prepare (with a backup of the
// named items first, when there are any) and install. A backup that had to leave something out
// is shown to the user, who says whether the disk may be erased all the same.
struct InstallRequest {
  PullRequest pull;
  bool confirm_wipe = false;
  std::vector<std::string> backup;  // the agent's item names: "desktop", "documents", ...
  bool operator==(const InstallRequest&) const = default;
};

// The locations for the running client: its own directory, and the agent's per-user data
// folder.
AgentLocations agent_locations();

// The agent to run, holding exactly the bytes of `carried`: the private copy, written (whole or
// not at all) when it is missing or holds other bytes. Without a private folder, the file beside
// the client when it holds exactly those bytes, else `carried` written there when nothing is.
// Fails with "释放组件失败 {path}: {error}", or "未找到 corvane.exe" when another file is beside
// the client and there is no private folder.
Result<std::filesystem::path> ensure_agent(const AgentLocations& locations,
                                           std::string_view carried);

// Takes away the agent files that earlier runs of the client left half-written (a window
// closed, or the process killed, while one was written), when a minute old.
void remove_stale_agent_temporaries(const AgentLocations& locations);

// "1", or "0xc0000005" for a status with its highest bit set.
std::string exit_code_text(std::uint32_t code);

// The agent's arguments for an image pull: the SKU as it is, "--url" only for a URL that is
// not blank once trimmed (and then trimmed).
std::vector<std::string> image_pull_arguments(const PullRequest& request);

// A size as the window shows it: "5.6 GB", "812 KB", "17 B" (units of 1024).
std::string size_text(std::uint64_t bytes);

// The reason a failed agent run gives, as the client shows it: the agent's error without its
// "error: " mark, its lines joined into one, control characters escaped, invalid bytes replaced,
// and cut to kLongestReason bytes of whole characters with "…". Empty when it gave none.
inline constexpr std::size_t kLongestReason = 300;
std::string failure_reason(std::string_view agent_error);

// Worker routines: each runs on a thread of its own, owns only its sender and copies of its
// inputs, shares `control` with the window (which may stop its agent, or answer its question),
// and sends its last event as exactly one Done or Failed.
void run_install_flow(Sender<JobEvent> events, InstallRequest request, AgentLocations locations,
                      std::string_view carried, std::shared_ptr<FlowControl> control);
void run_image_pull(Sender<JobEvent> events, PullRequest request, AgentLocations locations,
                    std::string_view carried, std::shared_ptr<FlowControl> control);

}  // namespace desk
