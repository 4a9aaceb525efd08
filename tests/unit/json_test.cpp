/*
 * Checks the JSON layer: parsing with limits, reading named fields and writing text. parse_json
 * refuses repeated keys unless told that the last one wins, and parse_record_json refuses just the
 * repeats of a record's own top-level fields. JsonFields then reads strings out of a parsed
 * object. Errors are compared as rendered text, because they name the field or the place that is
 * wrong.
 */
#include "common/json.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "support/sanitized.hpp"

namespace {

using testing_support::kSanitized;

// Keys are compared within one object, so siblings and nested objects may use the same name. A
// repeat is refused even when both values are equal.
TEST(ParseJson, RejectsRepeatedKeysAtAnyDepth) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: parses
  } cases[] = {
      {R"({"a": 1, "b": 2})", nullptr},
      {R"({"a": {"x": 1}, "b": {"x": 2}})", nullptr},
      {R"([{"a": 1}, {"a": 2}])", nullptr},
      {R"({"a": 1, "a": 2})", "duplicate field `a`"},
      {R"({"outer": {"x": 1, "x": 1}})", "duplicate field `x`"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_json(c.text);
    if (c.error == nullptr) {
      EXPECT_TRUE(parsed) << c.text;
    } else {
      ASSERT_FALSE(parsed) << c.text;
      EXPECT_EQ(parsed.error().render(), c.error);
    }
  }
}

TEST(ParseJson, RepeatedKeysOutsideAConsoleAnswer) {
  // Being static, the list can be used by the lambdas below without a capture.
  static constexpr std::string_view kFields[] = {"phase", "message"};
  struct Case {
    const char* why;
    const char* text;
    // Each row brings its own parser, so the three ways of treating repeats share one loop.
    std::function<Result<Json>(const char*)> parse;
    const char* error;  // nullptr: parses, the last value counting
  } cases[] = {
      {"plain JSON: the last value counts", R"({"a": 1, "b": {"x": 1, "x": 2}, "a": 3})",
       [](const char* t) { return parse_json(t, RepeatedKeys::LastWins); }, nullptr},
      {"a record's unknown key may repeat", R"({"phase": "idle", "extra": 1, "extra": 2})",
       [](const char* t) { return parse_record_json(t, kFields); }, nullptr},
      {"below the top level nothing is the record's",
       R"({"phase": "idle", "n": {"phase": 1, "phase": 2}})",
       [](const char* t) { return parse_record_json(t, kFields); }, nullptr},
      {"a record's own field may not", R"({"phase": "idle", "message": "m", "phase": "failed"})",
       [](const char* t) { return parse_record_json(t, kFields); }, "duplicate field `phase`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    auto parsed = c.parse(c.text);
    if (c.error == nullptr) {
      ASSERT_TRUE(parsed) << parsed.error().render();
    } else {
      ASSERT_FALSE(parsed);
      EXPECT_EQ(parsed.error().render(), c.error);
    }
  }
  EXPECT_EQ((*parse_json(R"({"a": 1, "a": 3})", RepeatedKeys::LastWins))["a"], 3);
}

// The text that is never closed must give the refusal for depth, not a syntax error at its end.
// The depth therefore has to be checked while reading, before the whole text is known to be valid.
TEST(ParseJson, NestingIsBoundedAtEveryDepth) {
  auto nested = [](std::size_t depth, char open, char close) {
    return std::string(depth, open) + std::string(depth, close);
  };
  const std::string refusal = "JSON nests deeper than " + std::to_string(kDeepestJson) + " levels";
  struct Case {
    const char* why;
    std::string text;
    bool parses;
  } cases[] = {
      {"arrays at the limit", nested(kDeepestJson, '[', ']'), true},
      {"arrays one deeper", nested(kDeepestJson + 1, '[', ']'), false},
      {"objects one deeper",
       [&] {
         std::string text;
         // Counting from 0 up to and including the limit opens one object too many, and as many
         // braces close them. The text is valid JSON, so depth alone can refuse it.
         for (std::size_t i = 0; i <= kDeepestJson; ++i) text += "{\"a\":";
         return text + "1" + std::string(kDeepestJson + 1, '}');
       }(),
       false},
      {"200,000 deep, as a hostile console sends it", nested(200000, '[', ']'), false},
      {"200,000 deep and never closed", std::string(200000, '['), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    auto parsed = parse_json(c.text);
    EXPECT_EQ(parsed.has_value(), c.parses);
    if (!parsed) {
      EXPECT_EQ(parsed.error().render(), refusal);
    }
  }
}

// 300,000 sibling objects once took seconds: each closing object searched all its siblings.
TEST(ParseJson, ManySiblingsParseInLinearTime) {
  std::string text = R"({"ok":true,"pad":[)";
  for (int i = 0; i < 300000; ++i) text += i == 0 ? "{}" : ",{}";
  text += "]}";
  auto start = std::chrono::steady_clock::now();
  auto parsed = parse_json(text);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(parsed);
  EXPECT_EQ((*parsed)["pad"].size(), 300000u);
  // The bound is loose enough for a slow machine, and wider under sanitizers, which slow the
  // parser down. It is there to catch quadratic growth, not to measure speed.
  EXPECT_LT(took, std::chrono::seconds(kSanitized ? 5 : 1));
}

// The library puts its own bracketed exception name in front of its messages; the rendered error
// must start after it.
TEST(ParseJson, SyntaxErrorsReadWithoutLibraryPrefix) {
  auto parsed = parse_json("{\"a\": ");
  ASSERT_FALSE(parsed);
  EXPECT_TRUE(parsed.error().render().starts_with("parse error at line 1"))
      << parsed.error().render();
}

// The error says where the text broke, never which bytes it read there: in a console's answer
// they may be a device token.
TEST(ParseJson, SyntaxErrorsQuoteNoneOfTheText) {
  // The secret is placed where a parser is likely to quote it: in a string that never ends, before
  // a raw control character, as a bare word, and just before a missing comma.
  for (const char* text : {"{\"device_token\":\"SECRET", "{\"device_token\":\"SECRET\x01\"}",
                           "{\"device_token\":SECRET}", "{\"t\":\"SECRET\" \"u\"}"}) {
    auto parsed = parse_json(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error().render().find("SECRET"), std::string::npos) << parsed.error().render();
    EXPECT_TRUE(parsed.error().render().starts_with("parse error at line 1"))
        << parsed.error().render();
  }
}

// OrderedJson keeps the order of insertion, here z, a, n, which gives written records a fixed
// layout. Json sorts its keys, so the same data reads a, n, z in the compact form. Chinese text is
// written as it is, not as escapes.
TEST(PrettyJson, TwoSpacesNoFinalBreakUnicodeAsIs) {
  OrderedJson record = OrderedJson::object();
  record["z"] = "中文";
  record["a"] = nullptr;
  record["n"] = OrderedJson::object({{"k", 1}});
  EXPECT_EQ(to_pretty_json(record),
            "{\n  \"z\": \"中文\",\n  \"a\": null,\n  \"n\": {\n    \"k\": 1\n  }\n}");
  Json sorted = Json::parse(record.dump());
  EXPECT_EQ(to_compact_json(sorted), "{\"a\":null,\"n\":{\"k\":1},\"z\":\"中文\"}");
}

// For an optional field, null and absent mean the same, but a value of the wrong type is still an
// error and does not read as unset. Fields can be read from an object alone, so an array is
// refused at the start.
TEST(JsonFields, NamesTheFieldThatIsWrong) {
  Json value = Json::parse(R"({"text": "t", "number": 5, "nothing": null})");
  auto fields = JsonFields::of(value);
  ASSERT_TRUE(fields);
  EXPECT_EQ(*fields->required_string("text"), "t");
  EXPECT_EQ(fields->required_string("missing").error().render(), "missing field `missing`");
  EXPECT_EQ(fields->required_string("number").error().render(),
            "invalid type: integer `5`, expected a string for `number`");
  EXPECT_EQ(*fields->optional_string("nothing"), std::nullopt);
  EXPECT_EQ(*fields->optional_string("missing"), std::nullopt);
  EXPECT_FALSE(fields->optional_string("number"));
  EXPECT_FALSE(JsonFields::of(Json::array()));
}

}  // namespace
