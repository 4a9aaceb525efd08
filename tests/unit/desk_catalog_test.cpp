// The edition catalog: the file format and its rejections, the built-in menu, derived values.

#include <gtest/gtest.h>

#include "desk/catalog.hpp"
#include "support/agent_sandbox.hpp"
#include "support/temp_env.hpp"

namespace {

namespace fs = std::filesystem;
using desk::Edition;
using testing_support::write_file_bytes;

const char* kTwo = R"({"editions": [
  {"group": "Windows 10", "name": "专业版", "sku": "a", "arch": "64位", "firmware": "x", "notes": 1},
  {"group": "Windows 10 ", "name": "家庭版", "sku": "a", "arch": "32位"}], "product": "p"})";

TEST(Catalog, TheBuiltInMenu) {
  auto editions = desk::parse_catalog(desk::builtin_catalog_text());
  ASSERT_TRUE(editions) << editions.error().render();
  ASSERT_EQ(editions->size(), 17u);
  EXPECT_EQ(editions->front(), (Edition{"Windows 11", "专业版", "win11-pro-x64", "64位"}));
  EXPECT_EQ(editions->at(8), (Edition{"Windows 10", "企业版 LTSC", "win10-ltsc-x64", "64位"}));
  EXPECT_EQ(editions->back(), (Edition{"Windows 7", "专业版", "win7-pro-x86", "32位"}));
  EXPECT_EQ(desk::groups_of(*editions),
            (std::vector<std::string>{"Windows 11", "Windows 10", "Windows 8.1", "Windows 7"}));
  EXPECT_EQ(desk::editions_of_group(*editions, "Windows 8.1"), (std::vector<std::size_t>{11, 12}));
  EXPECT_TRUE(desk::builtin_catalog_text().ends_with("}\n"));
}

TEST(Catalog, WhatMakesAFileInvalid) {
  struct Case {
    const char* why;
    std::string text;
    bool valid;
  } cases[] = {
      {"two editions, extra keys anywhere, a group differing by a blank", kTwo, true},
      {"a byte-order mark", "\xEF\xBB\xBF" + std::string(kTwo), false},
      {"a repeated key", R"({"editions": [], "editions": []})", false},
      {"a repeated key inside an edition",
       R"({"editions": [{"group": "g", "name": "n", "sku": "s", "sku": "t", "arch": "a"}]})", false},
      {"text after the root", std::string(kTwo) + " x", false},
      {"blanks after the root", std::string(kTwo) + " \n", true},
      {"an edition without arch", R"({"editions": [{"group": "g", "name": "n", "sku": "s"}]})",
       false},
      {"a number for a text", R"({"editions": [{"group": "g", "name": "n", "sku": 1, "arch": "a"}]})",
       false},
      {"keys are case-sensitive",
       R"({"editions": [{"Group": "g", "name": "n", "sku": "s", "arch": "a"}]})", false},
      {"no editions key", R"({"product": "p"})", false},
      {"editions not a list", R"({"editions": {}})", false},
      {"the root a list", R"([])", false},
      {"not UTF-8", "{\"editions\": [{\"group\": \"\xff\"}]}", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(desk::parse_catalog(c.text).has_value(), c.valid) << c.why;
  }
  auto two = desk::parse_catalog(kTwo);
  ASSERT_TRUE(two);
  EXPECT_EQ(desk::groups_of(*two), (std::vector<std::string>{"Windows 10", "Windows 10 "}));
}

TEST(Catalog, TheFirstGoodSourceWins) {
  testing_support::TempDir dir;
  const std::string beside = R"({"editions": [{"group": "G", "name": "beside", "sku": "b", "arch": "x"}]})";
  const std::string empty = R"({"editions": []})";
  struct Case {
    const char* why;
    std::optional<std::string> named;  // the file TARVIK_CATALOG names
    std::optional<std::string> next_to_program;
    std::string first_sku;
    std::size_t count;
  } cases[] = {
      {"the named file, though one is beside the program", std::string(kTwo), beside, "a", 2},
      {"a named file without editions: the one beside the program", empty, beside, "b", 1},
      {"a named file that is broken", "{", beside, "b", 1},
      {"no named file", std::nullopt, beside, "b", 1},
      {"nothing usable: the built-in menu", empty, "\xEF\xBB\xBF" + beside, "win11-pro-x64", 17},
      {"nothing at all", std::nullopt, std::nullopt, "win11-pro-x64", 17},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    testing_support::ScopedEnv env;
    fs::path program_dir = dir.path() / c.why;
    fs::create_directories(program_dir);
    if (c.named) {
      write_file_bytes(program_dir / "named.json", *c.named);
      env.set("TARVIK_CATALOG", (program_dir / "named.json").string());
    } else {
      env.set("TARVIK_CATALOG", std::nullopt);
    }
    if (c.next_to_program) write_file_bytes(program_dir / "catalog.json", *c.next_to_program);
    auto editions = desk::load_catalog_from(desk::catalog_candidates(program_dir));
    ASSERT_EQ(editions.size(), c.count);
    EXPECT_EQ(editions.front().sku, c.first_sku);
  }
  // A relative TARVIK_CATALOG is taken from the working directory, unchanged.
  testing_support::ScopedEnv env;
  env.set("TARVIK_CATALOG", "relative/catalog.json");
  EXPECT_EQ(desk::catalog_candidates(std::nullopt),
            std::vector<fs::path>{"relative/catalog.json"});
}

TEST(Catalog, LabelsAndBadges) {
  EXPECT_EQ(desk::edition_label({"Windows 11", "专业版", "", "64位"}), "Windows 11 专业版 64位");
  EXPECT_EQ(desk::edition_label({" Windows\t10 ", "企业版  LTSC", "x", "\u300064位"}),
            "Windows 10 企业版 LTSC 64位");
  struct Case {
    const char* group;
    const char* badge;
  } cases[] = {{"Windows 11", "11"}, {"Windows 10", "10"}, {"Windows 8.1", "8.1"},
               {"Windows 7", "7"},   {"Server 2022", "OS"}, {"Windows 2008", "8.1"},
               {"Windows 110", "11"}, {"", "OS"}};
  for (const auto& c : cases) EXPECT_EQ(desk::edition_badge(c.group), c.badge) << c.group;
}

}  // namespace
