#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "server/agent_api.hpp"
#include "server/store/store.hpp"

// The operators' JSON API under /api/operator/, for scripts and assistants: every call with an
// API token ("Authorization: Bearer ..."), each token with its operator's role or less.
namespace server {

enum class Role { Viewer, Operator, Admin };
std::optional<Role> role_from(std::string_view name);
std::string_view role_name(Role role);

// Who calls: the token's operator and role, or a refusal (401) when the token is no good.
struct Caller {
  std::string name;
  Role role = Role::Viewer;
};
std::variant<Caller, Answer> authenticate(store::Store& store, const Call& call,
                                          const std::optional<std::string>& bearer);

// One call of the API: the method, the path below /api/operator (as routed, decoded), the
// query's values and the body (null for none).
struct OperatorRequest {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> query;
  Json body;
};
Answer operator_call(store::Store& store, const AgentSettings& settings, const Call& call,
                     const Caller& caller, const OperatorRequest& request);

// A path's parts: "/devices/x/commands" is {"devices", "x", "commands"}.
std::vector<std::string> path_parts(const std::string& path);

}  // namespace server
