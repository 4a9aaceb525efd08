#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/error.hpp"

// A JSON value whose objects keep their keys in ascending byte order.
using Json = nlohmann::json;
// A JSON value whose objects keep their keys in insertion order (record field order).
using OrderedJson = nlohmann::ordered_json;

// A JSON string, or null when there is no value: how records write their optional fields.
template <class J = Json>
J string_or_null(const std::optional<std::string>& value) {
  return value ? J(*value) : J(nullptr);
}

// How deep arrays and objects may nest in JSON we read: what we read is shallow, and deeper
// input only costs stack and time.
inline constexpr std::size_t kDeepestJson = 32;

// What a repeated key inside one object means.
enum class RepeatedKeys {
  Refuse,    // an error, so that two readers can never disagree about which value counts
  LastWins,  // plain JSON, where the last value counts
};

// The string at `key` of `object`, or "" when it is not there or is no string: for objects
// that come from outside, where value() would throw on a mistyped field.
std::string text_field(const Json& object, const char* key);

// Parses `text` as one JSON value, in time linear in its length. Nesting deeper than
// kDeepestJson fails, as does a repeated key unless `repeated` allows it.
Result<Json> parse_json(std::string_view text, RepeatedKeys repeated = RepeatedKeys::Refuse);

// Parses a record's file: a top-level object whose `fields` may each appear once; any other key
// may repeat, since unknown keys are ignored.
Result<Json> parse_record_json(std::string_view text, std::span<const std::string_view> fields);

// Two-space pretty layout, non-ASCII written as is, no final line break.
std::string to_pretty_json(const Json& value);
std::string to_pretty_json(const OrderedJson& value);

// Compact layout, non-ASCII written as is.
std::string to_compact_json(const Json& value);

// The pretty layout for a terminal: as to_pretty_json, but DEL and the C1 controls, which the
// layout writes as they are and a terminal may act on, escaped as \u00XX (still valid JSON).
std::string to_terminal_json(const Json& value);
std::string to_terminal_json(const OrderedJson& value);

// Reads the fields of a JSON object the way the agent's records are read: unknown keys are
// ignored, a missing or null optional field means absent. Errors name the field.
class JsonFields {
 public:
  // Fails unless `value` is an object.
  static Result<JsonFields> of(const Json& value);

  Result<std::string> required_string(const char* key) const;
  Result<std::optional<std::string>> optional_string(const char* key) const;
  // An unsigned number of at most 32 bits.
  Result<std::optional<std::uint32_t>> optional_u32(const char* key) const;
  Result<bool> required_bool(const char* key) const;
  // A required string that must be one of `names`; returns its index.
  Result<std::size_t> required_variant(const char* key,
                                       std::span<const std::string_view> names) const;

 private:
  explicit JsonFields(const Json& object) : object_(&object) {}
  const Json* object_;
};

// How a value is named in the reader's messages: "null", "integer `5`", "sequence", ...
std::string json_type_phrase(const Json& value);

// "unknown variant `{text}`, expected one of `a`, `b`, ..."
std::string unknown_variant_message(std::string_view text, std::span<const std::string_view> names);
