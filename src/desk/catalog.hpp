#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

// The menu of Windows editions the client offers: a catalog file named by TARVIK_CATALOG, else
// "catalog.json" beside the program, else the one built in.
namespace desk {

struct Edition {
  std::string group;  // family shown as a tab
  std::string name;   // edition within the family
  std::string sku;    // what the agent's image pull gets
  std::string arch;   // architecture label

  bool operator==(const Edition&) const = default;
};

// The edition that carries the 推荐 mark, whatever the catalog says.
inline constexpr std::string_view RECOMMENDED_SKU = "win11-pro-x64";

// The built-in catalog's text.
std::string_view builtin_catalog_text();

// What a catalog may hold: more is no menu a person can use, and only costs the window.
inline constexpr std::size_t kLargestCatalogFile = 1 << 20;
inline constexpr std::size_t kMostGroups = 64;
inline constexpr std::size_t kMostEditions = 1000;

// Parses a catalog file's text: UTF-8 without a byte-order mark, one object whose "editions"
// array holds objects with the four string keys; other keys are ignored; a repeated key,
// trailing text, a missing key, a wrong type, or more than kMostEditions editions or
// kMostGroups groups fails.
Result<std::vector<Edition>> parse_catalog(std::string_view text);

// The first of `candidates` that is a regular file of at most kLargestCatalogFile bytes,
// parses and holds an edition; else the built-in catalog. Failing candidates are skipped
// without a word.
std::vector<Edition> load_catalog_from(const std::vector<std::filesystem::path>& candidates);

// The candidates the client tries: TARVIK_CATALOG when set, then "catalog.json" in
// `program_dir` when it is known.
std::vector<std::filesystem::path> catalog_candidates(
    const std::optional<std::filesystem::path>& program_dir);

// load_catalog_from(catalog_candidates(the running program's directory)).
std::vector<Edition> load_catalog();

// The editions sorted into their groups, worked out once for the whole run.
struct EditionGroups {
  std::vector<std::string> names;                 // distinct, in order of first appearance
  std::vector<std::vector<std::size_t>> members;  // per group, its editions' indexes in order

  // The group that holds edition `index`; 0 when none does.
  std::size_t group_of(std::size_t index) const;
};
EditionGroups group_editions(const std::vector<Edition>& editions);

// "{group}  {name}  {arch}" with every run of white space made one blank.
std::string edition_label(const Edition& edition);

// The short mark of a group's cards: "11", "10", "8.1", "7" or "OS".
std::string edition_badge(std::string_view group);

}  // namespace desk
