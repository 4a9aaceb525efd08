#include "common/json.hpp"

#include <set>
#include <vector>

namespace {

// nlohmann prefixes its messages with "[json.exception.kind.id] "; the rest reads well alone.
std::string plain_message(const std::exception& e) {
  std::string_view text = e.what();
  if (text.starts_with("[json.exception.")) {
    if (auto end = text.find("] "); end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  return std::string(text);
}

std::string type_phrase(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case Json::value_t::string:
      return "string " + value.dump(-1, ' ', false, Json::error_handler_t::replace);
    case Json::value_t::array:
      return "sequence";
    default:
      return "map";
  }
}

template <class J>
std::string dump(const J& value, int indent) {
  // Strings we write are valid UTF-8; replacement only guards against a future caller.
  return value.dump(indent, ' ', false, J::error_handler_t::replace);
}

}  // namespace

Result<Json> parse_json(std::string_view text) {
  std::vector<std::set<std::string>> open_objects;
  std::optional<std::string> duplicate;
  auto watch_keys = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
        open_objects.emplace_back();
        break;
      case Json::parse_event_t::object_end:
        open_objects.pop_back();
        break;
      case Json::parse_event_t::key:
        if (!open_objects.back().insert(parsed.get<std::string>()).second && !duplicate) {
          duplicate = parsed.get<std::string>();
        }
        break;
      default:
        break;
    }
    return true;
  };
  try {
    Json value = Json::parse(text, watch_keys);
    if (duplicate) return fail("duplicate field `" + *duplicate + "`");
    return value;
  } catch (const std::exception& e) {
    return fail(plain_message(e));
  }
}

std::string to_pretty_json(const Json& value) { return dump(value, 2); }
std::string to_pretty_json(const OrderedJson& value) { return dump(value, 2); }
std::string to_compact_json(const Json& value) { return dump(value, -1); }

Result<JsonFields> JsonFields::of(const Json& value) {
  if (!value.is_object()) return fail("invalid type: " + type_phrase(value) + ", expected a map");
  return JsonFields(value);
}

Result<std::string> JsonFields::required_string(const char* key) const {
  auto found = object_->find(key);
  if (found == object_->end()) return fail(std::string("missing field `") + key + "`");
  if (!found->is_string()) {
    return fail("invalid type: " + type_phrase(*found) + ", expected a string for `" + key + "`");
  }
  return found->get<std::string>();
}

Result<std::optional<std::string>> JsonFields::optional_string(const char* key) const {
  auto found = object_->find(key);
  if (found == object_->end() || found->is_null()) return std::optional<std::string>();
  if (!found->is_string()) {
    return fail("invalid type: " + type_phrase(*found) + ", expected a string for `" + key + "`");
  }
  return std::optional<std::string>(found->get<std::string>());
}

Result<bool> JsonFields::required_bool(const char* key) const {
  auto found = object_->find(key);
  if (found == object_->end()) return fail(std::string("missing field `") + key + "`");
  if (!found->is_boolean()) {
    return fail("invalid type: " + type_phrase(*found) + ", expected a boolean for `" + key + "`");
  }
  return found->get<bool>();
}

Result<std::size_t> JsonFields::required_variant(const char* key,
                                                 std::span<const std::string_view> names) const {
  auto text = required_string(key);
  if (!text) return pass_on(text);
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == *text) return i;
  }
  return fail(unknown_variant_message(*text, names));
}

std::string json_type_phrase(const Json& value) { return type_phrase(value); }

std::string unknown_variant_message(std::string_view text,
                                    std::span<const std::string_view> names) {
  std::string message = "unknown variant `" + std::string(text) + "`, expected one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) message += ", ";
    message += "`" + std::string(names[i]) + "`";
  }
  return message;
}
