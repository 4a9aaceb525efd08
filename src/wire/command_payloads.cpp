#include "wire/command_payloads.hpp"

#include <algorithm>

#include "common/text.hpp"

namespace wire {
namespace {

std::optional<std::string> text_argument(const Json& payload, const char* key) {
  if (!payload.is_object()) return std::nullopt;
  auto found = payload.find(key);
  if (found == payload.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

bool has_key(const Json& payload, const char* key) {
  return payload.is_object() && payload.contains(key);
}

bool switch_argument(const Json& payload, const char* key) {
  return has_key(payload, key) && payload[key].is_boolean() && payload[key].get<bool>();
}

Result<int> connections_argument(const Json& payload) {
  if (!has_key(payload, "connections")) return kFewestConnections;
  const Json& value = payload["connections"];
  if (value.is_number_integer() && value.get<std::int64_t>() >= kFewestConnections &&
      value.get<std::int64_t>() <= kMostConnections) {
    return static_cast<int>(value.get<std::int64_t>());
  }
  // A text is not repeated: it could be of any length.
  std::string given = value.is_string() ? "a string" : json_type_phrase(value);
  return fail("invalid connections: expected a whole number from " +
              std::to_string(kFewestConnections) + " to " + std::to_string(kMostConnections) +
              ", got " + given);
}

}  // namespace

std::string_view wire_name(CommandKind kind) {
  for (const CommandKindName& entry : kCommandKinds) {
    if (entry.kind == kind) return entry.name;
  }
  return {};
}

std::optional<CommandKind> command_kind_from(std::string_view name) {
  for (const CommandKindName& entry : kCommandKinds) {
    if (entry.name == name) return entry.kind;
  }
  return std::nullopt;
}

bool is_edition_id(std::string_view text) {
  return !text.empty() && text.size() <= 64 && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  });
}

Result<ImagePullPayload> read_image_pull_payload(const Json& payload) {
  auto connections = connections_argument(payload);
  if (!connections) return pass_on(connections);
  ImagePullPayload read;
  if (auto sku = text_argument(payload, "sku")) read.sku = std::move(*sku);
  read.url = text_argument(payload, "url");
  read.sha256 = text_argument(payload, "sha256");
  read.allow_unverified = switch_argument(payload, "allow_unverified");
  read.connections = *connections;
  read.edition_id = text_argument(payload, "edition_id");
  if (read.edition_id && !is_edition_id(*read.edition_id))
    return fail("invalid edition_id: " + quote_excerpt(*read.edition_id));
  return read;
}

Result<PreparePayload> read_prepare_payload(const Json& payload) {
  PreparePayload read;
  read.pe_url = text_argument(payload, "pe_url");
  read.pe_sha256 = has_key(payload, "pe_sha256") ? text_argument(payload, "pe_sha256")
                                                 : text_argument(payload, "sha256");
  read.allow_unverified = switch_argument(payload, "allow_unverified");
  if (has_key(payload, "backup")) {
    auto items = backup_items_from_json(payload["backup"]);
    if (!items) return fail(std::move(items).error().context("invalid backup"));
    read.backup = std::move(*items);
    read.backup_to = text_argument(payload, "backup_to");
    read.backup_allow_skips = switch_argument(payload, "backup_allow_skips");
  }
  return read;
}

InstallPayload read_install_payload(const Json& payload) {
  InstallPayload read;
  read.unattended = !(has_key(payload, "unattended") && payload["unattended"].is_boolean() &&
                      !payload["unattended"].get<bool>());
  read.confirm_wipe = switch_argument(payload, "confirm_wipe");
  return read;
}

CustomPayload read_custom_payload(const Json& payload) {
  CustomPayload read;
  if (auto message = text_argument(payload, "message")) read.message = std::move(*message);
  return read;
}

Result<void> check_command(std::string_view kind, const Json& payload) {
  auto known = command_kind_from(kind);
  if (!known) return fail("unknown command kind: " + quote_excerpt(kind));
  if (*known == CommandKind::ImagePull) {
    if (auto read = read_image_pull_payload(payload); !read) return pass_on(read);
  } else if (*known == CommandKind::Prepare) {
    if (auto read = read_prepare_payload(payload); !read) return pass_on(read);
  }
  return {};
}

}  // namespace wire
