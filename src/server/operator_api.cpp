#include "server/operator_api.hpp"

#include <array>

#include "common/text.hpp"
#include "server/secrets.hpp"
#include "wire/command_payloads.hpp"

namespace server {
namespace {

constexpr std::array<std::string_view, 3> kRoles = {"viewer", "operator", "admin"};
constexpr std::int64_t kMostPerPage = 1000;
constexpr std::size_t kMostCodesAtOnce = 1000;
constexpr std::size_t kLongestNote = 1000;
constexpr std::size_t kLongestPayload = 16384;

Answer ok(Json body = Json::object()) {
  body["ok"] = true;
  return {200, std::move(body)};
}

Json or_null(const std::optional<std::int64_t>& number) {
  return number ? Json(*number) : Json(nullptr);
}

Json or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

std::optional<std::string> query_value(const OperatorRequest& request, std::string_view key) {
  for (const auto& [name, value] : request.query) {
    if (name == key) return value;
  }
  return std::nullopt;
}

// ?after=N&limit=M, bounded; a value that is no number is refused.
std::variant<store::Page, Answer> page_of(const OperatorRequest& request) {
  store::Page page;
  for (auto [key, into, most] : {std::tuple{"after", &page.after, INT64_MAX},
                                 std::tuple{"limit", &page.limit, kMostPerPage}}) {
    auto given = query_value(request, key);
    if (!given) continue;
    auto number = parse_decimal(*given);
    if (!number || *number > static_cast<std::uint64_t>(most))
      return refusal(400,
                     std::string(key) + " must be a whole number up to " + std::to_string(most));
    *into = static_cast<std::int64_t>(*number);
  }
  return page;
}

std::optional<std::string> text_field(const Json& body, const char* key) {
  if (!body.is_object()) return std::nullopt;
  auto found = body.find(key);
  if (found == body.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

Json device_json(const store::DeviceRecord& device, const AgentSettings& settings,
                 std::int64_t now) {
  bool online = device.last_seen && now - *device.last_seen < 3 * settings.heartbeat_interval;
  return {{"device_id", device.device_id},
          {"order_code", device.order_code},
          {"hostname", device.hostname},
          {"os", device.os},
          {"arch", device.arch},
          {"agent_version", device.agent_version},
          {"registered_at", device.registered_at},
          {"last_seen", or_null(device.last_seen)},
          {"phase", device.phase},
          {"message", device.message},
          {"last_percent", or_null(device.last_percent)},
          {"online", online},
          {"has_token", device.has_token}};
}

Json command_json(const store::CommandRecord& command) {
  auto payload = parse_json(command.payload);
  return {{"id", command.id},
          {"kind", command.kind},
          {"payload", payload ? *payload : Json()},
          {"state", command.state},
          {"result", or_null(command.result)},
          {"queued_at", command.queued_at},
          {"queued_by", command.queued_by},
          {"delivered_at", or_null(command.delivered_at)},
          {"answered_at", or_null(command.answered_at)}};
}

Answer stored_or(const Result<void>& done, Answer answer = ok()) {
  if (!done) {
    if (done.error().kind() == ErrorKind::Conflict) return refusal(409, done.error().render());
    return from_failure(done.error());
  }
  return answer;
}

Answer needs(Role wanted, const Caller& caller) {
  return refusal(403, std::string("this needs the role ") + std::string(role_name(wanted)) + "; " +
                          caller.name + " is " + std::string(role_name(caller.role)));
}

struct Routed {
  store::Store& store;
  const AgentSettings& settings;
  const Call& call;
  const Caller& caller;
  const OperatorRequest& request;
  std::vector<std::string> parts;

  store::Actor actor() const { return {caller.name, call.peer}; }

  Answer devices() {
    auto page = page_of(request);
    if (auto* refused = std::get_if<Answer>(&page)) return *refused;
    auto listed = store.devices(std::get<store::Page>(page));
    if (!listed) return from_failure(listed.error());
    Json rows = Json::array();
    for (const auto& device : *listed) rows.push_back(device_json(device, settings, call.now));
    return ok({{"devices", std::move(rows)}});
  }

  Answer device(const std::string& id) {
    auto found = store.device(id);
    if (!found) return from_failure(found.error());
    if (!*found) return refusal(404, "unknown device");
    auto commands = store.commands_of(id, settings.answer_within, call.now);
    if (!commands) return from_failure(commands.error());
    auto timeline = store.progress_of(id, {0, kMostPerPage});
    if (!timeline) return from_failure(timeline.error());
    Json command_rows = Json::array(), progress_rows = Json::array();
    for (const auto& command : *commands) command_rows.push_back(command_json(command));
    for (const auto& report : *timeline) {
      progress_rows.push_back({{"at", report.at},
                               {"phase", report.phase},
                               {"percent", or_null(report.percent)},
                               {"source", report.source},
                               {"message", report.message}});
    }
    return ok({{"device", device_json(**found, settings, call.now)},
               {"commands", std::move(command_rows)},
               {"progress", std::move(progress_rows)}});
  }

  Answer queue(const std::string& device_id) {
    auto kind = text_field(request.body, "kind");
    if (!kind) return refusal(400, "kind is needed");
    Json payload = request.body.contains("payload") ? request.body["payload"] : Json();
    if (auto checked = wire::check_command(*kind, payload); !checked)
      return refusal(400, checked.error().render());
    std::string text = to_compact_json(payload);
    if (text.size() > kLongestPayload) return refusal(400, "the payload is too long");
    auto queued = store.queue_command(device_id, *kind, text, actor(), call.now);
    if (!queued) {
      if (queued.error().kind() == ErrorKind::Conflict)
        return refusal(404, queued.error().render());
      return from_failure(queued.error());
    }
    return ok({{"id", *queued}});
  }

  Answer orders() {
    auto page = page_of(request);
    if (auto* refused = std::get_if<Answer>(&page)) return *refused;
    auto listed = store.orders(std::get<store::Page>(page));
    if (!listed) return from_failure(listed.error());
    Json rows = Json::array();
    for (const auto& order : *listed) {
      rows.push_back({{"code", order.code},
                      {"note", order.note},
                      {"cancelled", order.cancelled},
                      {"device_id", or_null(order.device_id)},
                      {"bound_at", or_null(order.bound_at)},
                      {"created_at", order.created_at},
                      {"created_by", order.created_by}});
    }
    return ok({{"orders", std::move(rows)}});
  }

  Answer create_orders() {
    std::string note = text_field(request.body, "note").value_or("");
    if (note.size() > kLongestNote || !is_valid_utf8(note))
      return refusal(400, "the note is too long");
    std::vector<std::string> codes;
    if (auto code = text_field(request.body, "code")) {
      if (code->size() < 4 || code->size() > 64 || !is_printable_lines(*code) ||
          code->find_first_of(" \t\r\n") != std::string::npos)
        return refusal(400, "a code is 4 to 64 characters without blanks");
      codes.push_back(*code);
    } else {
      std::size_t count = 1;
      if (request.body.is_object() && request.body.contains("count")) {
        const Json& given = request.body["count"];
        if (!given.is_number_integer() || given.get<std::int64_t>() < 1 ||
            given.get<std::int64_t>() > static_cast<std::int64_t>(kMostCodesAtOnce))
          return refusal(400, "count is 1 to " + std::to_string(kMostCodesAtOnce));
        count = static_cast<std::size_t>(given.get<std::int64_t>());
      }
      for (std::size_t i = 0; i < count; ++i) codes.push_back(secrets::new_order_code());
    }
    for (const std::string& code : codes) {
      auto made = store.create_order(code, note, actor(), call.now);
      if (!made) return stored_or(made);
    }
    return ok({{"codes", codes}});
  }

  Answer release() {
    auto version = text_field(request.body, "version");
    auto url = text_field(request.body, "url");
    std::string notes = text_field(request.body, "notes").value_or("");
    if (!version || version->empty() || version->size() > 64 || !is_printable_lines(*version))
      return refusal(400, "version is needed");
    if (!url || !is_web_address(*url) || url->size() > 2048)
      return refusal(400, "url must be an http or https address");
    if (notes.size() > 65536 || !is_valid_utf8(notes))
      return refusal(400, "the notes are too long");
    return stored_or(
        store.publish_release({*version, *url, notes, call.now, caller.name}, actor()));
  }

  Answer audit() {
    auto page = page_of(request);
    if (auto* refused = std::get_if<Answer>(&page)) return *refused;
    auto listed = store.audit(std::get<store::Page>(page));
    if (!listed) return from_failure(listed.error());
    Json rows = Json::array();
    for (const auto& entry : *listed) {
      rows.push_back({{"id", entry.id},
                      {"at", entry.at},
                      {"actor", entry.actor},
                      {"action", entry.action},
                      {"target", entry.target},
                      {"detail", entry.detail},
                      {"peer", entry.peer}});
    }
    return ok({{"audit", std::move(rows)}});
  }

  Answer route() {
    const std::string& method = request.method;
    const std::size_t n = parts.size();
    const bool reads = method == "GET";
    if (!reads && caller.role == Role::Viewer) return needs(Role::Operator, caller);
    if (n >= 1 && parts[0] == "devices") {
      if (n == 1 && reads) return devices();
      if (n == 2 && reads) return device(parts[1]);
      if (n == 3 && method == "POST" && parts[2] == "commands") return queue(parts[1]);
      if (n == 3 && method == "POST" && parts[2] == "revoke") {
        auto revoked = store.revoke_device_token(parts[1], actor(), call.now);
        if (!revoked) return from_failure(revoked.error());
        return *revoked ? ok() : refusal(404, "unknown device");
      }
    }
    if (n == 3 && parts[0] == "commands" && parts[2] == "cancel" && method == "POST") {
      auto id = parse_decimal(parts[1]);
      if (!id || *id > static_cast<std::uint64_t>(INT64_MAX))
        return refusal(404, "unknown command");
      auto cancelled = store.cancel_command(static_cast<std::int64_t>(*id), actor(), call.now);
      if (!cancelled) return from_failure(cancelled.error());
      return *cancelled ? ok() : refusal(409, "only a command still queued can be cancelled");
    }
    if (n >= 1 && parts[0] == "orders") {
      if (n == 1 && reads) return orders();
      if (n == 1 && method == "POST") return create_orders();
      if (n == 3 && method == "POST" && parts[2] == "cancel")
        return stored_or(store.cancel_order(parts[1], actor(), call.now));
      if (n == 3 && method == "POST" && parts[2] == "release")
        return stored_or(store.release_order(parts[1], actor(), call.now));
    }
    if (n == 1 && parts[0] == "releases" && method == "POST") {
      if (caller.role != Role::Admin) return needs(Role::Admin, caller);
      return release();
    }
    if (n == 3 && parts[0] == "tokens" && parts[2] == "revoke" && method == "POST") {
      if (caller.role != Role::Admin) return needs(Role::Admin, caller);
      auto id = parse_decimal(parts[1]);
      if (!id || *id > static_cast<std::uint64_t>(INT64_MAX)) return refusal(404, "unknown token");
      auto revoked = store.revoke_api_token(static_cast<std::int64_t>(*id), actor(), call.now);
      if (!revoked) return from_failure(revoked.error());
      return *revoked ? ok() : refusal(404, "unknown token, or revoked already");
    }
    if (n == 1 && parts[0] == "audit" && reads) return audit();
    return refusal(404, "no such call: " + method + " " + quote_excerpt(request.path));
  }
};

}  // namespace

std::vector<std::string> path_parts(const std::string& path) {
  std::vector<std::string> parts;
  for (std::size_t start = 1; start <= path.size();) {
    std::size_t end = std::min(path.find('/', start), path.size());
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::optional<Role> role_from(std::string_view name) {
  for (std::size_t i = 0; i < kRoles.size(); ++i) {
    if (kRoles[i] == name) return static_cast<Role>(i);
  }
  return std::nullopt;
}

std::string_view role_name(Role role) { return kRoles[static_cast<std::size_t>(role)]; }

std::variant<Caller, Answer> authenticate(store::Store& store, const Call& call,
                                          const std::optional<std::string>& bearer) {
  const Answer refused = refusal(401, "an API token is needed (Authorization: Bearer ...)");
  if (!bearer || bearer->empty()) return refused;
  auto token = store.find_api_token(secrets::token_hash(*bearer));
  if (!token) return from_failure(token.error());
  if (!*token || (*token)->revoked_at || (*token)->expires_at <= call.now) return refused;
  auto role = role_from((*token)->role);
  if (!role) return refused;
  return Caller{(*token)->operator_name, *role};
}

Answer operator_call(store::Store& store, const AgentSettings& settings, const Call& call,
                     const Caller& caller, const OperatorRequest& request) {
  Routed routed{store, settings, call, caller, request, path_parts(request.path)};
  return routed.route();
}

}  // namespace server
