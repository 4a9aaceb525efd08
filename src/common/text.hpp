#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Small UTF-8 helpers shared by the agent and the client.

// True when `text` is well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// Decodes the code point that starts at `pos` and advances `pos` past it. Bytes that are not
// well-formed UTF-8 read as U+FFFD one byte at a time, so `pos` never passes the end.
char32_t next_code_point(std::string_view text, std::size_t& pos);

// True when a character of `text` lies in U+4E00..U+9FFF (CJK unified ideographs).
bool contains_cjk_ideograph(std::string_view text);

// True for characters with the Unicode White_Space property.
bool is_unicode_space(char32_t c);

// The first token of `text`, tokens being separated by Unicode white space; empty when none.
std::string_view first_token(std::string_view text);

// Strips leading and trailing Unicode white space (the White_Space property).
std::string_view trim_unicode_space(std::string_view text);

// Lower-cases ASCII capitals; every other byte stays.
std::string ascii_lowercase(std::string_view text);

// The debugging form of an optional text: Some("...") with quotes and backslashes escaped,
// or None.
std::string debug_optional(const std::optional<std::string>& value);

// Appends the code point `c` (below U+110000) to `out` as UTF-8.
void append_utf8(std::string& out, char32_t c);

// `bytes` as UTF-8 text, each invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// A whole number written in plain decimal digits only (no sign, no blanks), none when `text` is
// anything else or exceeds 2^64 - 1.
std::optional<std::uint64_t> parse_decimal(std::string_view text);

// `bytes` as one line of valid UTF-8, for a log: invalid sequences replaced by U+FFFD, control
// characters (C0, DEL, C1) and the Unicode line and paragraph separators escaped as \n, \r,
// \t or \u{..}, so that text from outside can never start a line of its own.
std::string one_line(std::string_view bytes);

// `bytes` as lines of valid UTF-8 for a terminal: like one_line, but line feeds, tabs and a
// carriage return before a line feed stay, so that a text of several lines (a usage message
// quoting an argument, a script's output in an error) keeps its layout while nothing in it can
// drive the terminal or overwrite a line.
std::string printable_lines(std::string_view bytes);

// True when `text` holds nothing a terminal would act on beyond that layout: no other control
// character (C0, DEL, C1) and no Unicode line or paragraph separator.
bool is_printable_lines(std::string_view text);

// Text from outside as an error or a message may quote it: invalid sequences replaced, and cut
// after `most` characters with "…" when longer, so that what quotes it stays small whatever
// it is sent.
inline constexpr std::size_t kLongestQuote = 64;
std::string quote_excerpt(std::string_view text, std::size_t most = kLongestQuote);

// An http or https address a download or a browser may be sent to: the scheme, "://", a host,
// at most kLongestWebAddress bytes, and no blank or control character that could split or forge
// a command line or a log line.
inline constexpr std::size_t kLongestWebAddress = 8192;
bool is_web_address(std::string_view url);

// `text` without its characters outside the basic multilingual plane (emoji and the like).
std::string basic_plane_only(std::string_view text);

// Lower-case hexadecimal digits of `bytes`.
std::string to_hex(const unsigned char* bytes, std::size_t size);
