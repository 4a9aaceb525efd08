// The edition catalog: the file format and its rejections, the built-in menu, derived values.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include "desk/catalog.hpp"
#include "support/agent_sandbox.hpp"
#include "support/temp_env.hpp"

namespace {

namespace fs = std::filesystem;
using desk::Edition;
using testing_support::write_file_bytes;

// Lowercase on purpose: it is a valid checksum for the rows below and also the expected result for
// the uppercase one in kSources.
const std::string kHex(64, 'a');
// The checksum is in capitals, so a successful parse can also show that it is turned into
// lowercase.
const std::string kSources = R"("url": "http://127.0.0.1/pro.wim", "sha256": ")" +
                             std::string(64, 'A') + R"(", "edition_id": "Professional")";

// A catalog of one edition with `extra` keys, or with `extra` keys at its root.
std::string with_edition(const std::string& extra) {
  // The text lands after a comma and before the closing brace, so it must hold at least one key
  // with its value and no trailing comma.
  return R"({"editions": [{"group": "g", "name": "n", "sku": "s", "arch": "a", )" + extra + "}]}";
}
std::string with_root(const std::string& extra) {
  // The edition here is complete and valid, so the outcome depends on the keys added beside the
  // list.
  return R"({"editions": [{"group": "g", "name": "n", "sku": "s", "arch": "a"}], )" + extra + "}";
}

// Valid in spite of its oddities: both editions share the sku "a", unknown keys of different types
// stand in an edition and at the root, and the second group name ends in a blank.
const char* kTwo = R"({"editions": [
  {"group": "Windows 10", "name": "专业版", "sku": "a", "arch": "64位", "firmware": "x", "notes": 1},
  {"group": "Windows 10 ", "name": "家庭版", "sku": "a", "arch": "32位"}], "product": "p"})";

TEST(Catalog, TheBuiltInMenu) {
  auto catalog = desk::parse_catalog(desk::builtin_catalog_text());
  ASSERT_TRUE(catalog) << catalog.error().render();
  EXPECT_FALSE(catalog->pe) << "the built-in menu names no PE bundle";
  auto editions = &catalog->editions;
  // The positions checked below depend on the menu's order and size, so adding, removing or moving
  // an edition there means updating this test.
  ASSERT_EQ(editions->size(), 17u);
  EXPECT_EQ(editions->front(), (Edition{"Windows 11", "专业版", "win11-pro-x64", "64位"}));
  EXPECT_EQ(editions->at(8), (Edition{"Windows 10", "企业版 LTSC", "win10-ltsc-x64", "64位"}));
  EXPECT_EQ(editions->back(), (Edition{"Windows 7", "专业版", "win7-pro-x86", "32位"}));
  auto groups = desk::group_editions(*editions);
  EXPECT_EQ(groups.names,
            (std::vector<std::string>{"Windows 11", "Windows 10", "Windows 8.1", "Windows 7"}));
  // Groups hold positions in the edition list, not editions. Entries 11 and 12 are the two of
  // Windows 8.1, and group_of leads from a position back to its group.
  EXPECT_EQ(groups.members[2], (std::vector<std::size_t>{11, 12}));
  EXPECT_EQ(groups.group_of(12), 2u);
  EXPECT_EQ(groups.group_of(99), 0u) << "no such edition";
  // The parser accepts blanks after the root, so a successful parse says nothing about the exact
  // last bytes. They are checked on the raw text.
  EXPECT_TRUE(desk::builtin_catalog_text().ends_with("}\n"));
}

TEST(Catalog, WhatMakesAFileInvalid) {
  // A row says only whether parsing succeeds, not which error comes back, so a changed error text
  // does not touch this table.
  struct Case {
    const char* why;
    std::string text;
    bool valid;
  } cases[] = {
      {"two editions, extra keys anywhere, a group differing by a blank", kTwo, true},
      {"a byte-order mark", "\xEF\xBB\xBF" + std::string(kTwo), false},
      {"a repeated key", R"({"editions": [], "editions": []})", false},
      {"a repeated key inside an edition",
       R"({"editions": [{"group": "g", "name": "n", "sku": "s", "sku": "t", "arch": "a"}]})",
       false},
      {"text after the root", std::string(kTwo) + " x", false},
      {"blanks after the root", std::string(kTwo) + " \n", true},
      {"an edition without arch", R"({"editions": [{"group": "g", "name": "n", "sku": "s"}]})",
       false},
      {"a number for a text",
       R"({"editions": [{"group": "g", "name": "n", "sku": 1, "arch": "a"}]})", false},
      {"keys are case-sensitive",
       R"({"editions": [{"Group": "g", "name": "n", "sku": "s", "arch": "a"}]})", false},
      {"no editions key", R"({"product": "p"})", false},
      {"editions not a list", R"({"editions": {}})", false},
      {"the root a list", R"([])", false},
      {"not UTF-8", "{\"editions\": [{\"group\": \"\xff\"}]}", false},
      {"an edition's own source, checksum and EDITIONID", with_edition(kSources), true},
      {"https, and a null for an absent key",
       with_edition(R"("url": "HTTPS://x/a.wim", "sha256": null, "edition_id": null)"), true},
      {"a url of another scheme", with_edition(R"("url": "ftp://x/a.wim")"), false},
      {"a url without its slashes", with_edition(R"("url": "http:x/a.wim")"), false},
      {"a url with a blank", with_edition(R"("url": "http://x/a b.wim")"), false},
      {"a url with a line break", with_edition(R"("url": "http://x/a.wim\n")"), false},
      {"an empty url", with_edition(R"("url": "")"), false},
      {"a checksum one digit short", with_edition(R"("sha256": ")" + kHex.substr(1) + "\""), false},
      {"a checksum one digit long", with_edition(R"("sha256": ")" + kHex + "0\""), false},
      {"a checksum with a letter past f", with_edition(R"("sha256": "g)" + kHex.substr(1) + "\""),
       false},
      {"an EDITIONID with a dash", with_edition(R"("edition_id": "Core-N")"), false},
      {"an EDITIONID of another type", with_edition(R"("edition_id": 4)"), false},
      {"the PE bundle",
       with_root(R"("pe": {"url": "https://x/pe.zip", "sha256": ")" + kHex + "\"}"), true},
      {"the PE bundle without a checksum", with_root(R"("pe": {"url": "http://x/pe.zip"})"), true},
      {"the PE bundle without a url", with_root(R"("pe": {"sha256": ")" + kHex + "\"}"), false},
      {"the PE bundle from a file", with_root(R"("pe": {"url": "file:///pe.zip"})"), false},
      {"the PE bundle a text", with_root(R"("pe": "https://x/pe.zip")"), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(desk::parse_catalog(c.text).has_value(), c.valid) << c.why;
  }
  // Being accepted is not enough: the optional values must also arrive in the right fields.
  auto sourced = desk::parse_catalog(with_edition(kSources));
  ASSERT_TRUE(sourced);
  const Edition& edition = sourced->editions.front();
  EXPECT_EQ(edition.url, "http://127.0.0.1/pro.wim");
  EXPECT_EQ(edition.sha256, kHex) << "kept lowercase";
  EXPECT_EQ(edition.edition_id, "Professional");
  // The bundle's checksum follows the same rule as an edition's: 64 capital Bs come back as 64
  // small ones.
  auto pe = desk::parse_catalog(
      with_root(R"("pe": {"url": "https://x/pe.zip", "sha256": ")" + std::string(64, 'B') + "\"}"));
  ASSERT_TRUE(pe);
  EXPECT_EQ(pe->pe, (desk::PeSource{"https://x/pe.zip", std::string(64, 'b')}));
  auto two = desk::parse_catalog(kTwo);
  ASSERT_TRUE(two);
  EXPECT_FALSE(two->pe);
  // Group names are compared exactly as written, so the trailing blank makes a second group.
  // Trimming them while parsing would merge the two.
  EXPECT_EQ(desk::group_editions(two->editions).names,
            (std::vector<std::string>{"Windows 10", "Windows 10 "}));
}

// A catalog is a menu for people: one past the limits is refused like a malformed file.
TEST(Catalog, TheLimitsOfAMenu) {
  // Builds a catalog in which edition i belongs to group i % groups. With 5 editions and 2 groups
  // the names run G0, G1, G0, G1, G0, so every group is used as long as there are at least as many
  // editions as groups.
  auto catalog = [](std::size_t editions, std::size_t groups) {
    std::string text = R"({"editions": [)";
    for (std::size_t i = 0; i < editions; ++i) {
      // JSON allows no trailing comma, so the separator goes before each edition but the first.
      if (i > 0) text += ",";
      text += R"({"group": "G)" + std::to_string(i % groups) + R"(", "name": "n", "sku": "s)" +
              std::to_string(i) + R"(", "arch": "a"})";
    }
    return text + "]}";
  };
  struct Case {
    const char* why;
    std::size_t editions, groups;
    bool valid;
  } cases[] = {
      {"one edition", 1, 1, true},
      {"the most editions", desk::kMostEditions, 10, true},
      {"one edition more", desk::kMostEditions + 1, 10, false},
      {"the most groups", desk::kMostGroups, desk::kMostGroups, true},
      {"one group more", desk::kMostGroups + 1, desk::kMostGroups + 1, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(desk::parse_catalog(catalog(c.editions, c.groups)).has_value(), c.valid) << c.why;
  }
}

TEST(Catalog, TheFirstGoodSourceWins) {
  testing_support::TempDir dir;
  const std::string beside =
      R"({"editions": [{"group": "G", "name": "beside", "sku": "b", "arch": "x"}]})";
  const std::string empty = R"({"editions": []})";
  struct Case {
    const char* why;
    // Without a value the variable is not set to any file. That differs from a file that exists
    // but cannot be used, which other rows cover.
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
    // Each row works in a directory named after its description, so a catalog.json written for one
    // row is not found by the next.
    fs::path program_dir = dir.path() / c.why;
    fs::create_directories(program_dir);
    if (c.named) {
      write_file_bytes(program_dir / "named.json", *c.named);
      env.set("TARVIK_CATALOG", (program_dir / "named.json").string());
    } else {
      // Handled explicitly, because the variable may already be present in the environment the
      // tests run in and would then decide the result.
      env.set("TARVIK_CATALOG", std::nullopt);
    }
    if (c.next_to_program) write_file_bytes(program_dir / "catalog.json", *c.next_to_program);
    // The candidates come in order of preference, the named file before the one beside the
    // program. Loading takes the first usable one and ends at the built-in menu, so there is
    // always a catalog to show.
    auto editions = desk::load_catalog_from(desk::catalog_candidates(program_dir)).editions;
    // Stops the row on a wrong count, since front() on an empty list would be undefined.
    ASSERT_EQ(editions.size(), c.count);
    EXPECT_EQ(editions.front().sku, c.first_sku);
  }
  // Only a regular file of at most 1 MiB is read: a FIFO must not hold start-up, a device or
  // a huge file must not fill the memory. Each falls to the file beside the program.
  fs::path program_dir = dir.path() / "special";
  fs::create_directories(program_dir);
  write_file_bytes(program_dir / "catalog.json", beside);
  // Opening a FIFO for reading normally waits until someone opens it for writing, and nobody does
  // here. The loader has to recognise it without such an open.
  ASSERT_EQ(mkfifo((program_dir / "fifo").c_str(), 0600), 0);
  std::string padded = std::string(kTwo);
  // The valid catalog filled up with blanks to one byte over the limit. Blanks after the root are
  // allowed, so only the size can be the reason for refusing it.
  std::string huge = padded + std::string(desk::kLargestCatalogFile + 1 - padded.size(), ' ');
  write_file_bytes(program_dir / "huge.json", huge);
  // Dropping the last blank gives exactly the limit with the same catalog inside, which must still
  // be read.
  std::string largest = huge.substr(0, desk::kLargestCatalogFile);
  write_file_bytes(program_dir / "largest.json", largest);
  struct Special {
    const char* why;
    fs::path named;
    // "a" means that the named file was used, "b" that loading went on to the one beside the
    // program.
    std::string first_sku;
  } specials[] = {
      {"a FIFO", program_dir / "fifo", "b"},
      {"an endless device", "/dev/zero", "b"},
      {"a directory", program_dir, "b"},
      {"one byte past 1 MiB", program_dir / "huge.json", "b"},
      {"exactly 1 MiB", program_dir / "largest.json", "a"},
  };
  for (const auto& c : specials) {
    testing_support::ScopedEnv env;
    env.set("TARVIK_CATALOG", c.named.string());
    // A steady clock, so setting the system time during the test cannot distort the measured
    // duration.
    auto started = std::chrono::steady_clock::now();
    auto editions = desk::load_catalog_from(desk::catalog_candidates(program_dir)).editions;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << c.why;
    ASSERT_FALSE(editions.empty()) << c.why;
    EXPECT_EQ(editions.front().sku, c.first_sku) << c.why;
  }

  // A relative TARVIK_CATALOG is taken from the working directory, unchanged.
  testing_support::ScopedEnv env;
  env.set("TARVIK_CATALOG", "relative/catalog.json");
  // Without a program directory the named file is the only candidate, and its path is not made
  // absolute.
  EXPECT_EQ(desk::catalog_candidates(std::nullopt), std::vector<fs::path>{"relative/catalog.json"});
}

TEST(Catalog, LabelsAndBadges) {
  EXPECT_EQ(desk::edition_label({"Windows 11", "专业版", "", "64位"}), "Windows 11 专业版 64位");
  // Blanks at the ends are removed and runs inside become one space. The tab and the wide space
  // U+3000 count as blanks too, and the sku "x" does not appear in the label.
  EXPECT_EQ(desk::edition_label({" Windows\t10 ", "企业版  LTSC", "x", "\u300064位"}),
            "Windows 10 企业版 LTSC 64位");
  // The badge comes from digits found anywhere in the name, not from a parsed version: "Windows
  // 2008" gets 8.1 for its 8, and "Windows 110" gets 11 although it also contains 10. A name with
  // none of the known digits gets "OS".
  struct Case {
    const char* group;
    const char* badge;
  } cases[] = {
      {"Windows 11", "11"},  {"Windows 10", "10"},    {"Windows 8.1", "8.1"}, {"Windows 7", "7"},
      {"Server 2022", "OS"}, {"Windows 2008", "8.1"}, {"Windows 110", "11"},  {"", "OS"}};
  for (const auto& c : cases) EXPECT_EQ(desk::edition_badge(c.group), c.badge) << c.group;
}

}  // namespace
