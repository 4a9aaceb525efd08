#include "common/json.hpp"

#include <gtest/gtest.h>

namespace {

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

TEST(ParseJson, SyntaxErrorsReadWithoutLibraryPrefix) {
  auto parsed = parse_json("{\"a\": ");
  ASSERT_FALSE(parsed);
  EXPECT_TRUE(parsed.error().render().starts_with("parse error at line 1"))
      << parsed.error().render();
}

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
