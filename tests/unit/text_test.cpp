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
