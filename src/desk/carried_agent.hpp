#pragma once

#include <filesystem>
#include <string_view>

#include "common/error.hpp"
#include "platform/platform.hpp"

// The agent the client carries, as a file: where it runs from and how it gets there.
namespace desk {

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

// The locations for the running client: its own directory, and the agent's per-user data
// folder.
AgentLocations agent_locations();

// The agent to run, holding exactly the bytes of `carried`: the private copy, written (whole or
// not at all) when it is missing or holds other bytes. Without a private folder, the file beside
// the client when it holds exactly those bytes, else `carried` written there when nothing is.
// Fails with "释放组件失败 {what failed}: {error}", or "未找到 corvane.exe" when another file is
// beside the client and there is no private folder.
Result<std::filesystem::path> ensure_agent(const AgentLocations& locations,
                                           std::string_view carried);

// Takes away the agent files that earlier runs of the client left half-written (a window
// closed, or the process killed, while one was written), when a minute old.
void remove_stale_agent_temporaries(const AgentLocations& locations);

// Makes `dir` a folder of this user's alone.
Result<void> make_private_dir(const std::filesystem::path& dir);

}  // namespace desk
