#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/editions.hpp"
#include "common/error.hpp"

// The menu of Windows editions the client offers: a catalog file named by TARVIK_CATALOG, else
// "catalog.json" beside the program, else the one built in.
namespace desk {

struct Edition {
  std::string group;  // family shown as a tab
  std::string name;   // edition within the family
  std::string sku;    // what the agent's image pull gets
  std::string arch;   // architecture label
  // Optional: where its image comes from (http or https; else DEFAULT_IMAGE_URL), the image's
  // SHA-256 (64 hex digits, lowercase; else the server's sidecar), and the EDITIONID the image
  // must hold.
  std::string url;
  std::string sha256;
  std::string edition_id;
  // An edition of a Windows image on this computer (found, or chosen by the user) instead of a
  // download: the file, what its metadata says of the system (its release and architecture,
  // none when it names neither), its language and build; and for a file that holds no image
  // the agent can take, why (the card is greyed).
  std::string file;
  std::optional<SystemKind> kind;
  std::string language;
  std::uint32_t build = 0;
  std::string problem;
  std::uint64_t image_bytes = 0;  // what its pull stages (an ISO's install image), when known

  bool operator==(const Edition&) const = default;
};

// Where the PE bundle that prepare stages comes from.
struct PeSource {
  std::string url;     // http or https
  std::string sha256;  // 64 hex digits, lowercase; empty: the server's sidecar
  bool operator==(const PeSource&) const = default;
};

struct Catalog {
  std::vector<Edition> editions;
  std::optional<PeSource> pe;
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
// array holds objects with the four string keys, and optionally "url", "sha256" and
// "edition_id"; the root may name the PE bundle in "pe": {"url", "sha256"}. Other keys are
// ignored. A repeated key, trailing text, a missing key, a wrong type, a "url" that is not http
// or https, a "sha256" that is not 64 hex digits, or more than kMostEditions editions or
// kMostGroups groups fails.
Result<Catalog> parse_catalog(std::string_view text);

// The first of `candidates` that is a regular file of at most kLargestCatalogFile bytes,
// parses and holds an edition; else the built-in catalog. Failing candidates are skipped
// without a word.
Catalog load_catalog_from(const std::vector<std::filesystem::path>& candidates);

// The candidates the client tries: TARVIK_CATALOG when set, then "catalog.json" in
// `program_dir` when it is known.
std::vector<std::filesystem::path> catalog_candidates(
    const std::optional<std::filesystem::path>& program_dir);

// load_catalog_from(catalog_candidates(the running program's directory)).
Catalog load_catalog();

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
