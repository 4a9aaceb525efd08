/*
 * Decodes, checks, trims and escapes UTF-8 text that may be malformed, along with a few small text
 * parsers. decode_at is the one place that judges whether a sequence is well formed;
 * next_code_point wraps it so that a scan moves on by one byte at bad input, and most scans here
 * are loops over that. The printing helpers first repair the bytes with lossy_utf8 and then escape
 * control characters, with is_control and is_layout shared between the escaping and the matching
 * check.
 */
#include "common/text.hpp"

#include <algorithm>

#include <charconv>

namespace {

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

struct Decoded {
  char32_t value;
  std::size_t length;
};

// The well-formed sequence that starts at `pos`, or nothing when the bytes there are not one
// (a stray or cut sequence, an overlong form, a surrogate, a value above U+10FFFF).
std::optional<Decoded> decode_at(std::string_view text, std::size_t pos) {
  // Reads the lead byte unchecked, so pos must be less than the size of the text.
  unsigned char lead = static_cast<unsigned char>(text[pos]);
  if (lead < 0x80) return Decoded{lead, 1};
  std::size_t length;
  char32_t minimum;
  char32_t value;
  if ((lead & 0xE0) == 0xC0) {
    // The lead byte's high bits give the length; minimum is the smallest value that needs that
    // length, which exposes overlong forms. C0 80 decodes to 0, below 0x80, and is refused; C3 A9
    // gives 3, then 3 << 6 | 0x29 = 0xE9, and passes.
    length = 2, minimum = 0x80, value = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, minimum = 0x800, value = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, minimum = 0x10000, value = lead & 0x07;
  } else {
    return std::nullopt;
  }
  if (text.size() - pos < length) return std::nullopt;
  for (std::size_t k = 1; k < length; ++k) {
    unsigned char byte = static_cast<unsigned char>(text[pos + k]);
    if (!is_continuation(byte)) return std::nullopt;
    value = (value << 6) | (byte & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return std::nullopt;
  }
  return Decoded{value, length};
}

constexpr char32_t kReplacement = 0xFFFD;

}  // namespace

// Zero-width characters such as U+200B are not in the set, so trimming and token splitting treat
// them as text.
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    auto decoded = decode_at(text, pos);
    if (!decoded) return false;
    pos += decoded->length;
  }
  return true;
}

// Does not check c: the caller must pass a real code point. A surrogate such as U+D800 would come
// out as ED A0 80, which decode_at refuses.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

char32_t next_code_point(std::string_view text, std::size_t& pos) {
  auto decoded = decode_at(text, pos);
  if (!decoded) {
    // Moving one byte guarantees progress and resumes at the next possible lead byte. A three-byte
    // character cut to two bytes therefore yields two replacements. The caller cannot tell these
    // from a U+FFFD really present in the text.
    ++pos;
    return kReplacement;
  }
  pos += decoded->length;
  return decoded->value;
}

bool contains_cjk_ideograph(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t c = next_code_point(text, pos);
    // Covers the main block only; ideographs in the extension blocks do not count.
    if (c >= 0x4E00 && c <= 0x9FFF) return true;
  }
  return false;
}

std::string_view first_token(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    // Decodes from a copy of the position, so begin moves only past characters that proved to be
    // spaces. The result is a view into the caller's text, empty when there is nothing but space.
    std::size_t next = begin;
    if (!is_unicode_space(next_code_point(text, next))) break;
    begin = next;
  }
  std::size_t end = begin;
  while (end < text.size()) {
    std::size_t next = end;
    if (is_unicode_space(next_code_point(text, next))) break;
    end = next;
  }
  return text.substr(begin, end - begin);
}

std::string_view trim_unicode_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    if (!is_unicode_space(next_code_point(text, next))) break;
    begin = next;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Walks back from the last byte to the lead byte of the final character, then decodes forward
    // from there. For "a" followed by U+3000 (E3 80 80), end is 4, start moves from 3 to 1, and
    // end becomes 1. Stopping at begin keeps the walk out of the part already trimmed.
    std::size_t start = end - 1;
    while (start > begin && is_continuation(static_cast<unsigned char>(text[start]))) --start;
    std::size_t pos = start;
    if (!is_unicode_space(next_code_point(text, pos))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string ascii_lowercase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    // Only A to Z change, whatever the locale; bytes of multi-byte characters lie outside that
    // range and stay intact.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// The quotes and the wrapper keep an absent value apart from one whose text is None. Bytes of
// non-ASCII characters are copied unchanged.
std::string debug_optional(const std::optional<std::string>& value) {
  if (!value) return "None";
  std::string text = "Some(\"";
  static const char* hex = "0123456789abcdef";
  for (char c : *value) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      text += '\\';
      text += c;
    } else if (c == '\n') {
      text += "\\n";
    } else if (c == '\r') {
      text += "\\r";
    } else if (c == '\t') {
      text += "\\t";
    } else if (byte < 0x20 || byte == 0x7F) {
      // Other control characters would break the line they are printed on.
      text += "\\u{";
      if (byte >= 0x10) text += hex[byte >> 4];
      text += hex[byte & 0xF];
      text += '}';
    } else {
      text += c;
    }
  }
  return text + "\")";
}

std::string to_hex(const unsigned char* bytes, std::size_t size) {
  static const char* digits = "0123456789abcdef";
  std::string text;
  text.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 0xF];
  }
  return text;
}

std::string basic_plane_only(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t start = pos;
    // Copies the source bytes rather than re-encoding. A malformed byte counts as U+FFFD, which is
    // within the limit, so it is kept as it was.
    if (next_code_point(text, pos) <= 0xFFFF) kept.append(text.substr(start, pos - start));
  }
  return kept;
}

std::string lossy_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string text;
  // Only a first estimate: each bad byte grows to the three bytes of U+FFFD.
  text.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    auto decoded = decode_at(bytes, pos);
    if (!decoded) {
      text += "\xEF\xBF\xBD";
      ++pos;
    } else {
      text.append(bytes.substr(pos, decoded->length));
      pos += decoded->length;
    }
  }
  return text;
}

namespace {

bool is_control(char32_t c) {
  // Includes U+2028 and U+2029, which are not control codes but separate lines and paragraphs.
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

// Kept by printable_lines: what lays out lines without driving the terminal.
bool is_layout(std::string_view text, std::size_t at, char32_t c) {
  // A carriage return passes only as part of a CR LF pair; alone it would send the cursor back to
  // overwrite the line.
  return c == '\n' || c == '\t' || (c == '\r' && at + 1 < text.size() && text[at + 1] == '\n');
}

std::string escaped(std::string_view bytes, bool keep_line_feeds) {
  // Repairing first means each decode below succeeds. Backslashes already in the text are not
  // doubled, so the result is for reading and cannot be turned back reliably.
  std::string text = lossy_utf8(bytes);
  std::string line;
  line.reserve(text.size());
  static const char* hex = "0123456789abcdef";
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t start = pos;
    char32_t c = next_code_point(text, pos);
    if (!is_control(c) || (keep_line_feeds && is_layout(text, start, c))) {
      line.append(text, start, pos - start);
    } else if (c == '\n') {
      line += "\\n";
    } else if (c == '\r') {
      line += "\\r";
    } else if (c == '\t') {
      line += "\\t";
    } else {
      line += "\\u{";
      for (int shift = c > 0xFF ? 12 : 4; shift >= 0; shift -= 4) line += hex[(c >> shift) & 0xF];
      line += '}';
    }
  }
  return line;
}

}  // namespace

std::string one_line(std::string_view bytes) { return escaped(bytes, false); }

std::string printable_lines(std::string_view bytes) { return escaped(bytes, true); }

// True exactly when printable_lines would return the text unchanged.
bool is_printable_lines(std::string_view text) {
  if (!is_valid_utf8(text)) return false;
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t c = next_code_point(text, pos);
    // pos is already past c. The layout characters are one byte long, so pos - 1 is where c
    // stands; for longer characters is_layout says no before using the index.
    if (is_control(c) && !is_layout(text, pos - 1, c)) return false;
  }
  return true;
}

std::string quote_excerpt(std::string_view text, std::size_t most) {
  std::string out;
  std::size_t pos = 0;
  for (std::size_t count = 0; pos < text.size(); ++count) {
    // Tested only while text remains, so a text of exactly the allowed length gets no ellipsis:
    // with most = 3, "abc" stays and "abcd" becomes "abc…". The count is in characters, and
    // malformed bytes come out as U+FFFD.
    if (count == most) return out + "…";
    append_utf8(out, next_code_point(text, pos));
  }
  return out;
}

std::optional<std::uint64_t> parse_decimal(std::string_view text) {
  // Refuses signs, blanks and the empty string up front. Leading zeros are fine, "007" being 7,
  // and a value beyond 64 bits such as 18446744073709551616 fails in from_chars.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool is_web_address(std::string_view url) {
  if (url.size() > kLongestWebAddress) return false;
  if (std::any_of(url.begin(), url.end(),
                  [](char c) { return static_cast<unsigned char>(c) <= ' ' || c == '\x7f'; }))
    return false;
  std::size_t colon = url.find("://");
  if (colon == std::string_view::npos) return false;
  std::string scheme = ascii_lowercase(url.substr(0, colon));
  if (scheme != "http" && scheme != "https") return false;
  std::string_view rest = url.substr(colon + 3);
  std::size_t host_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, host_end);
  // The last @ ends the user part, and any port is cut off further down: u@h:80 leaves the host h,
  // while u@:80 leaves nothing and is refused.
  std::size_t at = authority.rfind('@');
  std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
  if (!host.empty() && host.front() == '[') return host.find(']') > 1;  // [IPv6]
  return !host.substr(0, host.find(':')).empty();
}
