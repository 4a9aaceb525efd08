#include "wire/redaction.hpp"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <vector>

#include "common/json.hpp"
#include "common/text.hpp"

namespace wire {
namespace {

constexpr std::string_view kKey = kDeviceTokenKey;
constexpr std::string_view kRedacted = "[redacted]";

// The tokens this process knows; the agent runs one command on one thread, but the client's
// workers do not share it, so it is guarded all the same.
std::mutex known_mutex;
std::vector<std::string>& known_tokens() {
  static std::vector<std::string> known;
  return known;
}

// `text` with every known token replaced by the mark.
std::string without_known_tokens(std::string_view text) {
  std::lock_guard lock(known_mutex);
  std::string out(text);
  for (const std::string& token : known_tokens()) {
    for (std::size_t at = out.find(token); at != std::string::npos;
         at = out.find(token, at + kRedacted.size()))
      out.replace(at, token.size(), kRedacted);
  }
  return out;
}

// The key as written, any case, "-" for "_": "Device-Token", "DEVICE_TOKEN".
std::size_t find_key(std::string_view text, std::size_t from) {
  for (std::size_t at = from; at + kKey.size() <= text.size(); ++at) {
    bool same = true;
    for (std::size_t i = 0; i < kKey.size() && same; ++i) {
      char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[at + i])));
      same = c == kKey[i] || (kKey[i] == '_' && c == '-');
    }
    if (same) return at;
  }
  return std::string_view::npos;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Skips blanks and the quoting a key may carry around it in JSON, HTML or a query.
std::size_t skip_quoting(std::string_view text, std::size_t at) {
  for (;;) {
    if (at < text.size() && (is_space(text[at]) || text[at] == '"' || text[at] == '\'')) {
      ++at;
    } else if (text.substr(at).starts_with("&quot;")) {
      at += 6;
    } else if (text.substr(at).starts_with("\\\"")) {
      at += 2;
    } else {
      return at;
    }
  }
}

// Where the value that starts at `at` ends: a JSON string runs to its closing quote, anything
// else to the first character that cannot be part of a token.
std::size_t value_end(std::string_view text, std::size_t at, bool json_string) {
  if (json_string) {
    for (std::size_t i = at; i < text.size(); ++i) {
      if (text[i] == '\\') {
        ++i;
      } else if (text[i] == '"') {
        return i;
      }
    }
    return text.size();
  }
  std::size_t end = at;
  while (end < text.size() && !is_space(text[end]) &&
         std::string_view("\"'\\&,;}<>").find(text[end]) == std::string_view::npos) {
    ++end;
  }
  return end;
}

// The search as the text is written: a key followed by ':', '=' or the end of an XML tag, and a
// value.
std::string redact_as_written(std::string_view text) {
  std::string out;
  std::size_t copied = 0;
  for (std::size_t found = find_key(text, 0); found != std::string_view::npos;
       found = find_key(text, found + kKey.size())) {
    std::size_t at = skip_quoting(text, found + kKey.size());
    if (at >= text.size() || (text[at] != ':' && text[at] != '=' && text[at] != '>')) continue;
    std::size_t opening = at + 1;
    while (opening < text.size() && is_space(text[opening])) ++opening;
    bool json_string = opening < text.size() && text[opening] == '"';
    // Inside a JSON string every character up to the closing quote is the value, a quote mark
    // of the other kind too.
    std::size_t start = json_string ? opening + 1 : skip_quoting(text, opening);
    std::size_t end = value_end(text, start, json_string);
    if (end == start || text.substr(start, end - start) == "null") continue;
    out.append(text.substr(copied, start - copied));
    out += kRedacted;
    copied = end;
    found = end - kKey.size();
  }
  out.append(text.substr(copied));
  return out;
}

// Reads JSON as the parser's events, to find a token under any key that the parser unescapes
// to "device_token", at any depth, in any of the values of a repeated key, or quoted inside a
// string.
class TokenFinder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  bool found() const { return found_; }

  bool null() { return token_value(true); }  // null is no secret
  bool boolean(bool) { return token_value(false); }
  bool number_integer(number_integer_t) { return token_value(false); }
  bool number_unsigned(number_unsigned_t) { return token_value(false); }
  bool number_float(number_float_t, const string_t&) { return token_value(false); }
  bool string(string_t& text) {
    if (key_is_token_) {
      if (text != kRedacted) remember_device_token(text);
      return token_value(text == kRedacted);
    }
    if (redact_device_tokens(text) != text) found_ = true;
    return true;
  }
  bool binary(binary_t&) { return token_value(false); }
  // A token key that holds an object or an array holds a token too.
  bool start_object(std::size_t) { return token_value(false); }
  bool end_object() { return true; }
  bool start_array(std::size_t) { return token_value(false); }
  bool end_array() { return true; }
  bool key(string_t& key) {
    key_is_token_ = key == kKey;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

 private:
  // The value that follows a key: a secret when the key is the token's, unless `harmless`.
  bool token_value(bool harmless) {
    if (key_is_token_ && !harmless) found_ = true;
    key_is_token_ = false;
    return true;
  }

  bool key_is_token_ = false;
  bool found_ = false;
};

// The parsed value with every token replaced by the mark.
Json without_tokens(const Json& value) {
  if (value.is_string()) return Json(redact_device_tokens(value.get_ref<const std::string&>()));
  if (value.is_array()) {
    Json out = Json::array();
    for (const Json& item : value) out.push_back(without_tokens(item));
    return out;
  }
  if (!value.is_object()) return value;
  Json out = Json::object();
  for (const auto& [key, item] : value.items()) {
    out[key] = key == kKey && !item.is_null() ? Json(std::string(kRedacted)) : without_tokens(item);
  }
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four hexadecimal digits at `at`, or -1.
long hex4(std::string_view text, std::size_t at) {
  if (at > text.size() || text.size() - at < 4) return -1;
  long value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    int digit = hex_value(text[at + i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

}  // namespace

std::string undo_json_escapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    char next = text[i + 1];
    const char* simple = nullptr;
    switch (next) {
      case '"':
        simple = "\"";
        break;
      case '\\':
        simple = "\\";
        break;
      case '/':
        simple = "/";
        break;
      case 'b':
        simple = "\b";
        break;
      case 'f':
        simple = "\f";
        break;
      case 'n':
        simple = "\n";
        break;
      case 'r':
        simple = "\r";
        break;
      case 't':
        simple = "\t";
        break;
      default:
        break;
    }
    if (simple != nullptr) {
      out += simple;
      ++i;
      continue;
    }
    long unit = next == 'u' ? hex4(text, i + 2) : -1;
    if (unit < 0) {
      out += text[i];
      continue;
    }
    char32_t c = static_cast<char32_t>(unit);
    std::size_t length = 6;
    if (unit >= 0xD800 && unit <= 0xDBFF && text.substr(i + 6).starts_with("\\u")) {
      long low = hex4(text, i + 8);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        c = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
            (static_cast<char32_t>(low) - 0xDC00);
        length = 12;
      }
    }
    if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;  // a lone surrogate
    append_utf8(out, c);
    i += length - 1;
  }
  return out;
}

void remember_device_token(std::string_view token) {
  if (token.size() < kShortestRemembered || token == kRedacted) return;
  std::lock_guard lock(known_mutex);
  auto& known = known_tokens();
  if (std::find(known.begin(), known.end(), token) == known.end()) known.emplace_back(token);
}

std::string redact_device_tokens(std::string_view text) {
  // A token found in the answer as JSON is known from then on, wherever else it appears.
  {
    TokenFinder finder;
    try {
      (void)Json::sax_parse(text, &finder, Json::input_format_t::json, true);
    } catch (const std::exception&) {
    }
  }
  std::string written = redact_as_written(without_known_tokens(text));
  TokenFinder finder;
  bool json = false;
  try {
    json = Json::sax_parse(written, &finder, Json::input_format_t::json, true);
  } catch (const std::exception&) {
    json = false;
  }
  if (json) {
    if (!finder.found()) return written;
    // Written anew from what it means: a repeated key keeps only its last value, redacted.
    if (auto parsed = parse_json(written, RepeatedKeys::LastWins))
      return to_compact_json(without_tokens(*parsed));
    return "[an answer that holds a device token]";  // too deep to write anew
  }
  // Not JSON: a key or value may still be spelled with escapes.
  std::string unescaped = undo_json_escapes(written);
  if (unescaped == written) return written;
  std::string redacted = redact_as_written(unescaped);
  return redacted == unescaped ? written : redacted;
}

}  // namespace wire
