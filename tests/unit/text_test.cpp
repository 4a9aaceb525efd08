/*
 * Checks the text helpers that the rest of the program puts between outside bytes and its logs,
 * screens and parsers. The UTF-8 decoder comes first, since trimming, token splitting and escaping
 * have to cope with the same broken sequences. The cases pair an input with its exact result, and
 * the escaping functions also have their output run through the matching validity check.
 */
#include "common/text.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Utf8, AcceptsWellFormedAndRejectsTheRest) {
  struct Case {
    const char* why;
    std::string text;
    bool valid;
  } cases[] = {
      {"empty", "", true},
      {"ASCII", "plain", true},
      {"CJK", "正在下载系统", true},
      {"four-byte", "\xF0\x9F\x98\x80", true},
      {"lone continuation", "\x80", false},
      {"truncated sequence", "\xE6\xAD", false},
      {"overlong slash", "\xC0\xAF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false},
      {"invalid lead", "\xFF", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.why;
}

TEST(Utf8, DecodingStopsAtTheEndOfBrokenText) {
  struct Case {
    const char* why;
    std::string text;
    // A broken sequence yields one U+FFFD for each byte, not one for the whole: the three bytes of
    // the encoded surrogate give three. After a bad lead, decoding resumes at the very next byte,
    // so the backtick after \xFA survives.
    std::u32string code_points;
  } cases[] = {
      {"valid text decodes", "a下\xF0\x9F\x98\x80", U"a下\U0001F600"},
      {"a cut lead at the end", "\xFA`", U"\uFFFD`"},
      {"a four-byte lead with one byte left", "x\xF0\x9F", U"x\uFFFD\uFFFD"},
      {"a lone continuation", "\x80z", U"\uFFFDz"},
      {"an overlong form", "\xC0\xAF", U"\uFFFD\uFFFD"},
      {"a surrogate", "\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},
  };
  for (const auto& c : cases) {
    std::u32string decoded;
    // The loop has no step of its own: next_code_point moves pos forward, and must do so even on a
    // bad byte or the loop would not end. The assertion stops it from passing the end of a cut
    // sequence.
    for (std::size_t pos = 0; pos < c.text.size();) {
      decoded += next_code_point(c.text, pos);
      ASSERT_LE(pos, c.text.size()) << c.why;
    }
    EXPECT_EQ(decoded, c.code_points) << c.why;
  }
  EXPECT_EQ(first_token("\xFA`"), "\xFA`") << "a broken lead before the end of the text";
  // U+3000 is encoded as E3 80 80. With its last byte missing it is no white space, so only the
  // plain blank in front is trimmed.
  EXPECT_EQ(trim_unicode_space(" \xE3\x80"), "\xE3\x80") << "half an ideographic space";
}

// Kana, Hangul and full-width punctuation do not count, so text made only of those is treated like
// any other without an ideograph.
TEST(Cjk, OnlyUnifiedIdeographsCount) {
  struct Case {
    const char* text;
    bool has;
  } cases[] = {
      {"", false},
      {"ready", false},
      {"下载", true},
      {"一", true},
      {"\xE9\xBF\xBF", true},  // U+9FFF, the last one
      {"ひらがな", false},
      {"한국어", false},
      {"，。", false},
      {"version 2 完成", true},
  };
  for (const auto& c : cases) EXPECT_EQ(contains_cjk_ideograph(c.text), c.has) << c.text;
}

TEST(Trim, StripsUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim_unicode_space("  WinPE\t\n"), "WinPE");
  EXPECT_EQ(trim_unicode_space("\u3000idle\u00A0"), "idle");
  EXPECT_EQ(trim_unicode_space("   "), "");
  EXPECT_EQ(trim_unicode_space("a b"), "a b");
  EXPECT_EQ(trim_unicode_space("\u200Bidle"), "\u200Bidle")
      << "zero-width space is not white space";
}

TEST(DebugOptional, QuotesAndEscapes) {
  EXPECT_EQ(debug_optional(std::nullopt), "None");
  EXPECT_EQ(debug_optional(std::string("win11-pro-x64")), "Some(\"win11-pro-x64\")");
  EXPECT_EQ(debug_optional(std::string("a\"b\\c")), "Some(\"a\\\"b\\\\c\")");
  EXPECT_EQ(debug_optional(std::string("line\nnext\x01")), "Some(\"line\\nnext\\u{1}\")");
  EXPECT_EQ(debug_optional(std::string("专业版")), "Some(\"专业版\")");
}

}  // namespace

namespace {

TEST(OneLine, TextFromOutsideStaysOneLineOfValidUtf8) {
  struct Case {
    const char* why;
    // The case with a NUL gives its length, 6, because a string built from the bare literal would
    // end at the NUL and lose the x.
    std::string bytes;
    std::string line;
  } cases[] = {
      {"plain text as it is", "ack command=c1 ok=true", "ack command=c1 ok=true"},
      {"Chinese as it is", "正在下载系统", "正在下载系统"},
      {"empty", "", ""},
      {"a forged line", "c1\n[2026-01-01 00:00:00] activity: 系统已重装",
       "c1\\n[2026-01-01 00:00:00] activity: 系统已重装"},
      {"carriage return and tab", "a\r\tb", "a\\r\\tb"},
      {"escape and NUL", std::string("\x1b[2J\0x", 6), "\\u{1b}[2J\\u{00}x"},
      {"DEL and a C1 control", "a\x7f\xc2\x85z", "a\\u{7f}\\u{85}z"},
      {"Unicode line separator", "a\u2028b", "a\\u{2028}b"},
      {"an invalid byte", "bad \xff byte", "bad \uFFFD byte"},
      {"a cut sequence at the end", "cut \xe6\xad", "cut \uFFFD\uFFFD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(one_line(c.bytes), c.line) << c.why;
    EXPECT_TRUE(is_valid_utf8(one_line(c.bytes))) << c.why;
  }
}

// For a terminal: lines and tabs keep their layout, nothing else can drive it.
TEST(PrintableLines, KeepTheLayoutAndNothingElse) {
  struct Case {
    const char* why;
    // The C1 case splits its literal in two, since a hexadecimal escape takes in as many digits as
    // follow and \x9b31 would be read as one number. A carriage return is kept only directly
    // before a line feed; alone or at the very end it is escaped.
    std::string bytes;
    std::string printed;
  } cases[] = {
      {"lines, tabs and a line end of Windows", "a\n\tb\r\nc", "a\n\tb\r\nc"},
      {"a lone carriage return would overwrite the line", "safe\rforged", "safe\\rforged"},
      {"escape sequences and OSC", "\x1b[2J\x1b]0;t\x07", "\\u{1b}[2J\\u{1b}]0;t\\u{07}"},
      {"a C1 CSI",
       "a\xc2\x9b"
       "31m",
       "a\\u{9b}31m"},
      {"a carriage return at the very end", "end\r", "end\\r"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(printable_lines(c.bytes), c.printed) << c.why;
    EXPECT_TRUE(is_printable_lines(printable_lines(c.bytes))) << c.why;
  }
  EXPECT_FALSE(is_printable_lines("\x1b[2J"));
  EXPECT_FALSE(is_printable_lines("a\rb"));
  EXPECT_TRUE(is_printable_lines("a\r\nb\t"));
}

TEST(BasicPlane, CharactersBeyondItAreLeftOut) {
  // Only the characters themselves go: the blanks on both sides of the emoji stay, which leaves
  // two in a row. U+20000 is an ideograph, yet it is dropped too.
  EXPECT_EQ(basic_plane_only("修复 \U0001F600 崩溃\U00020000!"), "修复  崩溃!");
  EXPECT_EQ(basic_plane_only("plain"), "plain");
  EXPECT_EQ(basic_plane_only("\U0001F600"), "");
  EXPECT_EQ(basic_plane_only("cut \xF0\x9F"), "cut \xF0\x9F") << "broken bytes are not dropped";
}

// Counts and sizes from outside (the system's files, the environment): digits only, and never a
// number that wrapped around.
TEST(ParseDecimal, DigitsOnlyAndNoWrapping) {
  struct Case {
    const char* why;
    std::string_view text;
    // The limit has to be checked before the last digit is added: 1844674407370955161 times ten
    // still fits in 64 bits, and then 5 is the largest digit that can follow. Ending in 9, the
    // number would wrap around to 3.
    std::optional<std::uint64_t> value;
  } cases[] = {
      {"one digit", "7", 7},
      {"leading zeros", "007", 7},
      {"the largest", "18446744073709551615", UINT64_MAX},
      {"one past it", "18446744073709551616", std::nullopt},
      {"past it in the last digit alone", "18446744073709551619", std::nullopt},
      {"a digit more", "184467440737095516150", std::nullopt},
      {"empty", "", std::nullopt},
      {"a sign", "-1", std::nullopt},
      {"a plus", "+1", std::nullopt},
      {"a blank", " 1", std::nullopt},
      {"a letter after", "12a", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_decimal(c.text), c.value) << c.why;
}

}  // namespace

namespace {

// One judge of an address a download or the browser is sent to.
TEST(Text, WebAddresses) {
  struct Case {
    const char* why;
    std::string url;
    bool web;
  } cases[] = {
      {"https with a host and a path", "https://cdn.example/win11.iso", true},
      {"http, a port, a query", "http://127.0.0.1:8080/a.wim?sig=x", true},
      {"the scheme in capitals", "HTTPS://cdn.example/", true},
      {"an IPv6 host", "http://[::1]:80/a", true},
      {"no scheme", "notaurl", false},
      {"ftp", "ftp://cdn.example/a.iso", false},
      {"no host", "https:///a.iso", false},
      {"only a port", "https://:80/a", false},
      {"a blank inside", "https://cdn.example/a b", false},
      {"a line break to forge a log line", "https://cdn.example/a\nFAILED", false},
      {"empty", "", false},
      {"exactly the longest", "https://h/" + std::string(kLongestWebAddress - 10, 'a'), true},
      {"one over the longest", "https://h/" + std::string(kLongestWebAddress - 9, 'a'), false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_web_address(c.url), c.web) << c.why;
}

}  // namespace
