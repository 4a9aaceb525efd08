#include <gtest/gtest.h>

#include "agent/console/exchange.hpp"
#include "wire/redaction.hpp"

namespace {

using console::answer_excerpt;

TEST(AnswerExcerpt, NoDeviceTokenValueSurvives) {
  struct Case {
    const char* why;
    std::string answer;
    std::string excerpt;
  } cases[] = {
      {"no token", R"({"ok":false,"message":"order closed"})",
       R"({"ok":false,"message":"order closed"})"},
      {"compact JSON", R"({"device_token":"s3cr3t"})", R"({"device_token":"[redacted]"})"},
      {"spaced JSON, twice", R"({"device_token" : "a1", "x": 1, "device_token": "b2"})",
       R"({"device_token" : "[redacted]", "x": 1, "device_token": "[redacted]"})"},
      {"escaped quotes inside the value", R"({"device_token":"a\"b\\"})",
       R"({"device_token":"[redacted]"})"},
      {"a value that starts with an apostrophe", R"({"device_token":"'tok"})",
       R"({"device_token":"[redacted]"})"},
      {"null is no secret", R"({"device_token":null})", R"({"device_token":null})"},
      {"a query string", "bad request: device_token=abc123&x=1",
       "bad request: device_token=[redacted]&x=1"},
      {"an HTML page echoing JSON", "<pre>{&quot;device_token&quot;: &quot;tok-9&quot;}</pre>",
       "<pre>{&quot;device_token&quot;: &quot;[redacted]&quot;}</pre>"},
      {"JSON inside a JSON string", R"({"echo":"{\"device_token\":\"tok-7\"}"})",
       R"({"echo":"{\"device_token\":\"[redacted]\"}"})"},
      {"the key alone", "device_token missing", "device_token missing"},
      {"a value cut off at the end", R"({"device_token":"abc)", R"({"device_token":"[redacted])"},
      {"invalid bytes replaced", "bad \xff byte", "bad \uFFFD byte"},
  };
  for (const auto& c : cases) EXPECT_EQ(answer_excerpt(c.answer), c.excerpt) << c.why;
}

// Redaction goes by what the answer means, not by how it spells the key: whatever the spelling,
// no token survives, and an answer without one keeps its own spelling.
TEST(AnswerExcerpt, TokensHoweverTheKeyIsSpelled) {
  struct Case {
    const char* why;
    std::string answer;
  } cases[] = {
      {"an escaped underscore", R"({"device\u005ftoken":"SECRET"})"},
      {"every letter escaped",
       R"({"\u0064\u0065\u0076\u0069\u0063\u0065\u005f\u0074\u006f\u006b\u0065\u006e":"SECRET"})"},
      {"deep in arrays and objects", R"({"a":[1,{"b":{"c":[{"device_token":"SECRET"}]}}]})"},
      {"escaped deep down", R"({"a":[{"device\u005Ftoken":"SECRET"}]})"},
      {"an escaped value", R"({"device_token":"\u0053ECRET"})"},
      {"a repeated key, the first value", R"({"device\u005ftoken":"SECRET","device_token":"x"})"},
      {"JSON quoted in a string, escaped", R"({"echo":"{\"device\\u005ftoken\":\"SECRET\"}"})"},
      {"not JSON: cut short", R"({"ok":false,"device\u005ftoken":"SECRET)"},
      {"not JSON: an HTML page quoting it", R"(<pre>device\u005ftoken: "SECRET"</pre>)"},
      {"a non-string token", R"({"device\u005ftoken":{"value":"SECRET"}})"},
  };
  for (const auto& c : cases) {
    std::string excerpt = answer_excerpt(c.answer);
    EXPECT_EQ(excerpt.find("SECRET"), std::string::npos) << c.why << ": " << excerpt;
    EXPECT_EQ(excerpt.find("ECRET"), std::string::npos) << c.why << ": " << excerpt;
    EXPECT_NE(excerpt.find("[redacted]"), std::string::npos) << c.why << ": " << excerpt;
  }
  // Without a token the spelling stays, escapes and all.
  const std::string plain = R"({"ok" : false, "message":"caf\u00e9"})";
  EXPECT_EQ(answer_excerpt(plain), plain);
  EXPECT_EQ(wire::undo_json_escapes(R"(a\u005fb\n\ud83d\ude00\q\u12)"), "a_b\n\U0001F600\\q\\u12");
}

// Once a token is known (sent with a request, or named by an answer), its value is redacted
// wherever it appears, however the text around it is spelled; keys in capitals or with a dash
// are found as written too.
TEST(AnswerExcerpt, AKnownTokenInOtherSpellings) {
  const std::string token = "tok-0123456789abcdef";
  EXPECT_EQ(answer_excerpt(R"({"device_token":")" + token + R"("})"),
            R"({"device_token":"[redacted]"})");
  struct Case {
    const char* why;
    std::string answer;
  } cases[] = {
      {"XML", "<device_token>" + token + "</device_token>"},
      {"an HTML table", "<tr><td>device_token</td><td>" + token + "</td></tr>"},
      {"a key in capitals", "DEVICE_TOKEN=" + token},
      {"a dashed key", "device-token: " + token},
      {"no key at all", "your token " + token + " expired"},
  };
  for (const auto& c : cases) {
    std::string excerpt = answer_excerpt(c.answer);
    EXPECT_EQ(excerpt.find("0123456789abcdef"), std::string::npos) << c.why << ": " << excerpt;
    EXPECT_NE(excerpt.find("[redacted]"), std::string::npos) << c.why << ": " << excerpt;
  }
  // Not yet known: the key spelled another way still gives it away.
  for (std::string answer :
       {std::string("DEVICE_TOKEN=unknown-secret-1"), std::string("Device-Token: unknown-secret-2"),
        std::string("<device_token>unknown-secret-3</device_token>")}) {
    EXPECT_EQ(answer_excerpt(answer).find("unknown-secret"), std::string::npos) << answer;
  }
  // A short value is no token to remember: it could stand for any text.
  wire::remember_device_token("abc");
  EXPECT_EQ(answer_excerpt("abc abc"), "abc abc");
}

TEST(AnswerExcerpt, LongAnswersAreCutWithAMark) {
  std::string exact(console::kLongestExcerpt, 'x');
  EXPECT_EQ(answer_excerpt(exact), exact) << "exactly the limit stays whole";
  std::string over = exact + "y";
  EXPECT_EQ(answer_excerpt(over), exact + "… (cut; 513 bytes in all)");
  // A character that straddles the limit is not split.
  std::string chinese = std::string(console::kLongestExcerpt - 1, 'x') + "系统";
  EXPECT_EQ(answer_excerpt(chinese),
            std::string(console::kLongestExcerpt - 1, 'x') + "… (cut; 517 bytes in all)");
  // A token beyond the cut is redacted before it, not half-shown.
  std::string late =
      std::string(console::kLongestExcerpt - 20, ' ') + R"("device_token":"abcdefghijklmnop")";
  EXPECT_EQ(answer_excerpt(late).find("abcdef"), std::string::npos) << answer_excerpt(late);
}

}  // namespace
