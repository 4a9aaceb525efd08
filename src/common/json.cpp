/*
 * Turns JSON text into values, writes values back as text, and reads record fields with error
 * messages meant for people. Both parse functions go through parse_with, where nlohmann's event
 * parser drives a ValueBuilder: the builder grows the tree, checks nesting and repeated keys as
 * the events arrive, and keeps the first error until result() hands it out. The writers share one
 * dump helper, and the terminal variants pass its output through controls_escaped. JsonFields
 * looks up single fields in an object it only points to, so that object must outlive it.
 */
#include "common/json.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "common/text.hpp"

namespace {

// nlohmann prefixes its messages with "[json.exception.kind.id] "; the rest reads well alone.
std::string plain_message(const std::exception& e) {
  std::string_view text = e.what();
  if (text.starts_with("[json.exception.")) {
    // The view still points into the exception's own message here; the copy is made on return,
    // while the exception is alive.
    if (auto end = text.find("] "); end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  return std::string(text);
}

// The parser quotes the bytes of the token it stopped at ("; last read: '...'"): in an answer
// that may be a secret, and the line and column already say where.
std::string without_last_read(std::string message) {
  constexpr std::string_view kLastRead = "; last read: '";
  std::size_t start = message.find(kLastRead);
  if (start == std::string::npos) return message;
  // Searched from the end, so that the parser's own suffix wins over the same words inside the
  // token. With "; last read: 'ab'; expected ']'" the match is the quote after ab, and skipping
  // that quote leaves "; expected ']'". The bound on its position keeps the opening quote of the
  // token from being taken for the closing one.
  std::size_t expected = message.rfind("'; expected ");
  std::string rest = expected != std::string::npos && expected >= start + kLastRead.size()
                         ? message.substr(expected + 1)
                         : "";
  return message.substr(0, start) + rest;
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
      // Dumping first adds the quotes and escapes line breaks, so the excerpt stays on one line;
      // the replace handler keeps invalid UTF-8 from throwing while an error is being worded.
      return "string " + quote_excerpt(value.dump(-1, ' ', false, Json::error_handler_t::replace));
    case Json::value_t::array:
      return "sequence";
    default:
      return "map";
  }
}

// Serves both key orders. An indent of -1 selects the compact layout, and the false leaves
// non-ASCII characters unescaped.
template <class J>
std::string dump(const J& value, int indent) {
  // Strings we write are valid UTF-8; replacement only guards against a future caller.
  return value.dump(indent, ' ', false, J::error_handler_t::replace);
}

// Builds the value from the parser's events, iteratively: no depth of input can exhaust the
// stack, and a repeated key is found by one lookup in the object it repeats in.
class ValueBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  // The names are held as a span, not copied, so they must outlive the builder.
  ValueBuilder(RepeatedKeys repeated, std::span<const std::string_view> unique_top_level)
      : repeated_(repeated), unique_top_level_(unique_top_level) {}

  // In this and the other event methods, true tells the parser to go on and false makes it stop.
  bool null() { return add(Json(nullptr)); }
  bool boolean(bool value) { return add(Json(value)); }
  bool number_integer(number_integer_t value) { return add(Json(value)); }
  // The parser reports integers without a minus sign here and negative ones through
  // number_integer; optional_u32 relies on that difference.
  bool number_unsigned(number_unsigned_t value) { return add(Json(value)); }
  bool number_float(number_float_t value, const string_t&) { return add(Json(value)); }
  bool string(string_t& value) { return add(Json(std::move(value))); }
  bool binary(binary_t&) { return refuse("binary values are not JSON"); }

  bool start_object(std::size_t) { return open(Json::object()); }
  bool key(string_t& key) {
    // A key only arrives while an object is innermost, so back() exists and is an object. Earlier
    // members were placed before this event, which is why one lookup finds a repeat.
    Json::object_t& object = open_.back()->get_ref<Json::object_t&>();
    if (object.contains(key) && refuses_repeat(key)) return refuse("duplicate field `" + key + "`");
    // One pending key is enough at any depth: place() uses it for the value that follows, and a
    // nested container is attached under it before its own keys overwrite it.
    key_ = std::move(key);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    return refuse(without_last_read(plain_message(e)));
  }

  // Moves the error or the tree out, so it may be called once. The stored error goes first,
  // because it says more than the bare false the parser returns after a refusal.
  Result<Json> result(bool parsed) {
    if (error_) return fail(std::move(*error_));
    if (!parsed) return fail("invalid JSON");
    return std::move(root_);
  }

 private:
  bool refuses_repeat(const std::string& key) const {
    if (repeated_ == RepeatedKeys::Refuse) return true;
    // One open container means the key belongs to the outermost object. With "id" listed,
    // {"id":1,"id":2} is refused, while {"a":{"id":1,"id":2}} parses and the inner id is 2.
    return open_.size() == 1 && std::find(unique_top_level_.begin(), unique_top_level_.end(),
                                          key) != unique_top_level_.end();
  }

  // Puts `value` where the parser is: the root, the end of an array, or the current key.
  Json* place(Json&& value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& container = *open_.back();
    if (container.is_array()) {
      auto& array = container.get_ref<Json::array_t&>();
      array.push_back(std::move(value));
      return &array.back();
    }
    // Creates the member or finds the earlier one; the assignment then replaces it whole. Under
    // LastWins, {"a":{"x":1},"a":{}} ends with an empty a, not a merged one.
    Json& slot = container.get_ref<Json::object_t&>()[key_];
    slot = std::move(value);
    return &slot;
  }
  bool add(Json&& value) {
    place(std::move(value));
    return true;
  }
  bool open(Json&& container) {
    // Checked before the new container is attached: the 32nd level still opens, the 33rd is
    // refused.
    if (open_.size() >= kDeepestJson) {
      return refuse("JSON nests deeper than " + std::to_string(kDeepestJson) + " levels");
    }
    // An element stays where it is while it is open: its parent grows only after it closes.
    open_.push_back(place(std::move(container)));
    return true;
  }
  bool close() {
    // Drops only the pointer; the finished container already sits in its parent or in root_.
    open_.pop_back();
    return true;
  }
  bool refuse(std::string message) {
    // The first reason is kept, and the false returned here stops the parse.
    if (!error_) error_ = Error(std::move(message));
    return false;
  }

  RepeatedKeys repeated_;
  std::span<const std::string_view> unique_top_level_;
  Json root_;
  std::vector<Json*> open_;
  std::string key_;
  std::optional<Error> error_;
};

Result<Json> parse_with(std::string_view text, RepeatedKeys repeated,
                        std::span<const std::string_view> unique_top_level) {
  ValueBuilder builder(repeated, unique_top_level);
  bool parsed = false;
  try {
    // The final true asks for the whole text to be consumed, so anything but blanks after the
    // value is an error.
    parsed = Json::sax_parse(text, &builder, Json::input_format_t::json, true);
  } catch (const std::exception& e) {
    // Reached for what is thrown instead of reported through parse_error, such as a failed
    // allocation.
    return fail(plain_message(e));
  }
  return builder.result(parsed);
}

}  // namespace

Result<Json> parse_json(std::string_view text, RepeatedKeys repeated) {
  // No names are needed: Refuse turns down repeats at any depth without looking at the list, and
  // LastWins with an empty list allows them all.
  return parse_with(text, repeated, {});
}

Result<Json> parse_record_json(std::string_view text, std::span<const std::string_view> fields) {
  // A root that is no object still parses; JsonFields::of is what turns it down.
  return parse_with(text, RepeatedKeys::LastWins, fields);
}

std::string to_pretty_json(const Json& value) { return dump(value, 2); }
std::string to_pretty_json(const OrderedJson& value) { return dump(value, 2); }
std::string to_compact_json(const Json& value) { return dump(value, -1); }

std::string text_field(const Json& object, const char* key) {
  if (!object.is_object()) return "";
  auto at = object.find(key);
  return at != object.end() && at->is_string() ? at->get<std::string>() : std::string();
}

namespace {

// Works on dumped text, where DEL and C1 characters can only stand inside string literals, so the
// escapes keep the JSON valid. C0 controls within strings were already escaped by the dump, and
// the line feeds of the layout must pass through.
std::string controls_escaped(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    unsigned control = 0;
    if (byte == 0x7F) {
      control = byte;
    } else if (byte == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      control = static_cast<unsigned char>(text[++i]);
    }
    if (control == 0) {
      out += text[i];
      continue;
    }
    static const char* hex = "0123456789abcdef";
    out += "\\u00";
    out += hex[control >> 4];
    out += hex[control & 0xF];
  }
  return out;
}

}  // namespace

std::string to_terminal_json(const Json& value) { return controls_escaped(dump(value, 2)); }
std::string to_terminal_json(const OrderedJson& value) { return controls_escaped(dump(value, 2)); }

Result<JsonFields> JsonFields::of(const Json& value) {
  if (!value.is_object()) return fail("invalid type: " + type_phrase(value) + ", expected a map");
  // Keeps the address of the value, so a temporary must not be passed if the reader is used
  // afterwards.
  return JsonFields(value);
}

Result<std::string> JsonFields::required_string(const char* key) const {
  auto found = object_->find(key);
  if (found == object_->end()) return fail(std::string("missing field `") + key + "`");
  // An explicit null ends here as an invalid type, not as a missing field; only the optional
  // readers treat the two alike.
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

Result<std::optional<std::uint32_t>> JsonFields::optional_u32(const char* key) const {
  auto found = object_->find(key);
  if (found == object_->end() || found->is_null()) return std::optional<std::uint32_t>();
  // Tests the stored kind before the range, so -1 and 5.0 are refused as well as 4294967296, and
  // the narrowing below cannot lose bits.
  if (!found->is_number_unsigned() || found->get<std::uint64_t>() > UINT32_MAX) {
    return fail("invalid type: " + type_phrase(*found) + ", expected a u32 for `" + key + "`");
  }
  return std::optional<std::uint32_t>(found->get<std::uint32_t>());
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
    // An exact, case-sensitive match. The index follows the order of names, so reordering that
    // list changes what callers get back.
    if (names[i] == *text) return i;
  }
  return fail(unknown_variant_message(*text, names));
}

std::string json_type_phrase(const Json& value) { return type_phrase(value); }

std::string unknown_variant_message(std::string_view text,
                                    std::span<const std::string_view> names) {
  std::string message = "unknown variant `" + quote_excerpt(text) + "`, expected one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) message += ", ";
    message += "`" + std::string(names[i]) + "`";
  }
  return message;
}
