/*
 * Turns catalog text into the list of editions the window offers and answers questions about that
 * list. Loading goes from candidate paths, through a size-limited read and parsing, to the first
 * catalog that holds an edition, and otherwise to the text compiled in below. Parsing is all or
 * nothing: one bad field in one edition refuses the whole file, so the caller moves on to the next
 * candidate. Optional text fields that are absent come out as empty strings. Grouping keeps
 * indexes into the edition list, so the groups must be worked out again whenever that list
 * changes.
 */
#include "desk/catalog.hpp"

#include <algorithm>
#include <unordered_map>

#include "agent/editions.hpp"
#include "common/json.hpp"
#include "common/path_text.hpp"
#include "common/text.hpp"
#include "platform/platform.hpp"

namespace desk {
namespace {

// Goes through the same parser as a file from disk, so an edit here must keep to every rule of
// parse_catalog. If it failed to parse, load_catalog_from would fall back to an empty catalog
// without a word.
constexpr std::string_view kBuiltinCatalog = R"({
  "product": "Tarvik一键重装",
  "note": "Built into tarvik-desk. Put a catalog.json of this form beside the program, or name one in TARVIK_CATALOG, to offer other editions; firmware and index are read by no one here.",
  "engines": [
    {"id": "direct", "name": "直链"},
    {"id": "eight", "name": "多线程"},
    {"id": "sixteen", "name": "16 线程"}
  ],
  "targets": [
    {"id": "disk", "name": "安装到本机"},
    {"id": "usb", "name": "写入U盘"}
  ],
  "editions": [
    {"group": "Windows 11", "name": "专业版", "sku": "win11-pro-x64", "arch": "64位", "firmware": "uefi", "index": 1},
    {"group": "Windows 11", "name": "家庭版", "sku": "win11-home-x64", "arch": "64位", "firmware": "uefi", "index": 1},
    {"group": "Windows 11", "name": "教育版", "sku": "win11-edu-x64", "arch": "64位", "firmware": "uefi", "index": 1},
    {"group": "Windows 11", "name": "企业版", "sku": "win11-ent-x64", "arch": "64位", "firmware": "uefi", "index": 1},
    {"group": "Windows 10", "name": "专业版", "sku": "win10-pro-x64", "arch": "64位", "firmware": "uefi", "index": 1},
    {"group": "Windows 10", "name": "家庭版", "sku": "win10-home-x64", "arch": "64位", "firmware": "uefi", "index": 1},
    {"group": "Windows 10", "name": "教育版", "sku": "win10-edu-x64", "arch": "64位", "firmware": "uefi", "index": 1},
    {"group": "Windows 10", "name": "企业版", "sku": "win10-ent-x64", "arch": "64位", "firmware": "uefi", "index": 1},
    {"group": "Windows 10", "name": "企业版 LTSC", "sku": "win10-ltsc-x64", "arch": "64位", "firmware": "uefi", "index": 1},
    {"group": "Windows 10", "name": "专业版", "sku": "win10-pro-x86", "arch": "32位", "firmware": "bios", "index": 1},
    {"group": "Windows 10", "name": "家庭版", "sku": "win10-home-x86", "arch": "32位", "firmware": "bios", "index": 1},
    {"group": "Windows 8.1", "name": "专业版", "sku": "win81-pro-x64", "arch": "64位", "firmware": "uefi", "index": 1},
    {"group": "Windows 8.1", "name": "专业版", "sku": "win81-pro-x86", "arch": "32位", "firmware": "bios", "index": 1},
    {"group": "Windows 7", "name": "旗舰版", "sku": "win7-ult-x64", "arch": "64位", "firmware": "bios", "index": 1},
    {"group": "Windows 7", "name": "专业版", "sku": "win7-pro-x64", "arch": "64位", "firmware": "bios", "index": 1},
    {"group": "Windows 7", "name": "旗舰版", "sku": "win7-ult-x86", "arch": "32位", "firmware": "bios", "index": 1},
    {"group": "Windows 7", "name": "专业版", "sku": "win7-pro-x86", "arch": "32位", "firmware": "bios", "index": 1}
  ]
}
)";

// An optional address: http or https, with no blank or control character to split or forge a
// command line or a log line.
Result<std::string> checked_url(const JsonFields& fields, const char* key) {
  // Two layers are tested in turn: a failed result means the key holds something unacceptable,
  // while a success holding nothing means the key is absent, which comes back as an empty string.
  auto value = fields.optional_string(key);
  if (!value) return pass_on(value);
  if (!*value) return std::string();
  std::string_view url = **value;
  if (!is_web_address(url))
    return fail(std::string("`") + key + "` is not an http or https address");
  return std::string(url);
}

// An optional SHA-256: 64 hex digits, kept lowercase.
Result<std::string> checked_sha256(const JsonFields& fields, const char* key) {
  auto value = fields.optional_string(key);
  if (!value) return pass_on(value);
  if (!*value) return std::string();
  const std::string& digits = **value;
  // The length is tested first, so 63 or 65 digits are refused without looking at them. Both cases
  // of a to f pass and are lowered on return, so "AB…" is kept as "ab…".
  bool hex = digits.size() == 64 && std::all_of(digits.begin(), digits.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
             });
  if (!hex) return fail(std::string("`") + key + "` is not 64 hex digits");
  return ascii_lowercase(digits);
}

// An optional EDITIONID, as the images' metadata spells them.
Result<std::string> checked_edition_id(const JsonFields& fields) {
  auto value = fields.optional_string("edition_id");
  if (!value) return pass_on(value);
  if (!*value) return std::string();
  // The name is refused here, when the catalog is read, and not first when an image is found not
  // to hold it.
  if (!is_edition_id(**value)) return fail("`edition_id` is not an edition's name");
  return **value;
}

// An absent or null `pe` is a success holding nothing, while a present one must be an object with
// an address. Each failure gets "in `pe`" added, because an edition has the keys `url` and
// `sha256` as well and the bare message would not tell which was meant.
Result<std::optional<PeSource>> parse_pe_source(const Json& root) {
  auto found = root.find("pe");
  if (found == root.end() || found->is_null()) return std::optional<PeSource>();
  auto fields = JsonFields::of(*found);
  if (!fields) return with_context(std::move(fields), "in `pe`");
  // Asked for as required first, since checked_url takes a missing key as an empty address and
  // would let a `pe` without one through.
  auto url = fields->required_string("url");
  if (!url) return with_context(std::move(url), "in `pe`");
  auto checked = checked_url(*fields, "url");
  if (!checked) return with_context(std::move(checked), "in `pe`");
  auto sha256 = checked_sha256(*fields, "sha256");
  if (!sha256) return with_context(std::move(sha256), "in `pe`");
  return std::optional<PeSource>(PeSource{std::move(*checked), std::move(*sha256)});
}

}  // namespace

std::string_view builtin_catalog_text() { return kBuiltinCatalog; }

// Checks run from the cheapest to the most detailed: the bytes, the JSON, the shape of the root,
// the length of the list, then each edition, and last the number of groups, which needs the
// editions read. The first failure is returned and nothing partly read comes out.
Result<Catalog> parse_catalog(std::string_view text) {
  // The JSON reader would skip a byte-order mark; the format has none.
  if (text.starts_with("\xEF\xBB\xBF")) return fail("catalog starts with a byte-order mark");
  if (!is_valid_utf8(text)) return fail("catalog is not UTF-8");
  auto json = parse_json(text);
  if (!json) return pass_on(json);
  auto root = JsonFields::of(*json);
  if (!root) return pass_on(root);
  // The iterator points into `json`, which must outlive the loop below. Too long a list is refused
  // here, before an Edition is built for any of its items.
  auto list = json->find("editions");
  if (list != json->end() && list->is_array() && list->size() > kMostEditions) {
    return fail("more than " + std::to_string(kMostEditions) + " editions");
  }
  if (list == json->end()) return fail("missing field `editions`");
  if (!list->is_array()) {
    return fail("invalid type: " + json_type_phrase(*list) +
                ", expected a sequence for `editions`");
  }
  std::vector<Edition> editions;
  for (const Json& item : *list) {
    auto fields = JsonFields::of(item);
    if (!fields) return pass_on(fields);
    Edition edition;
    // Pairs each key with the member it fills, so the four required strings share one read and one
    // failure path. A further required string needs just another pair here.
    for (auto [key, field] :
         {std::pair{"group", &Edition::group}, std::pair{"name", &Edition::name},
          std::pair{"sku", &Edition::sku}, std::pair{"arch", &Edition::arch}}) {
      auto value = fields->required_string(key);
      if (!value) return pass_on(value);
      edition.*field = std::move(*value);
    }
    auto url = checked_url(*fields, "url");
    if (!url) return pass_on(url);
    auto sha256 = checked_sha256(*fields, "sha256");
    if (!sha256) return pass_on(sha256);
    auto edition_id = checked_edition_id(*fields);
    if (!edition_id) return pass_on(edition_id);
    edition.url = std::move(*url);
    edition.sha256 = std::move(*sha256);
    edition.edition_id = std::move(*edition_id);
    editions.push_back(std::move(edition));
  }
  if (editions.size() > kMostEditions) {
    return fail("more than " + std::to_string(kMostEditions) + " editions");
  }
  // The limit is on distinct names, not on editions: 1000 editions spread over 64 groups pass,
  // while 65 editions each in a group of its own fail.
  if (group_editions(editions).names.size() > kMostGroups) {
    return fail("more than " + std::to_string(kMostGroups) + " groups");
  }
  auto pe = parse_pe_source(*json);
  if (!pe) return pass_on(pe);
  return Catalog{std::move(editions), std::move(*pe)};
}

// A file that cannot be read, does not parse or lists no editions is passed over alike. An empty
// "editions" array is valid to parse_catalog, so it needs the test of its own here, or the window
// would open with no cards.
Catalog load_catalog_from(const std::vector<std::filesystem::path>& candidates) {
  for (const auto& candidate : candidates) {
    auto text = platform::read_small_file(candidate, kLargestCatalogFile);
    if (!text) continue;
    auto catalog = parse_catalog(*text);
    if (catalog && !catalog->editions.empty()) return std::move(*catalog);
  }
  return parse_catalog(kBuiltinCatalog).value_or(Catalog{});
}

// The order is the precedence, as the loader stops at the first usable one. A named file that
// turns out unusable still leaves the one beside the program to be tried.
std::vector<std::filesystem::path> catalog_candidates(
    const std::optional<std::filesystem::path>& program_dir) {
  std::vector<std::filesystem::path> candidates;
  if (auto named = platform::env("TARVIK_CATALOG")) candidates.push_back(utf8_path(*named));
  if (program_dir) candidates.push_back(*program_dir / "catalog.json");
  return candidates;
}

Catalog load_catalog() {
  std::optional<std::filesystem::path> program_dir;
  if (auto program = platform::program_path()) program_dir = program->parent_path();
  return load_catalog_from(catalog_candidates(program_dir));
}

// Each group's indexes come out ascending because the editions are walked in order, and group_of
// relies on that. For groups A, B, A the names are {A, B} and the members {{0, 2}, {1}}.
EditionGroups group_editions(const std::vector<Edition>& editions) {
  EditionGroups groups;
  // The keys are views of the strings in `editions`, which stays unchanged while the map lives.
  // The value is the group's position in `names`: names.size() is read before the push, so a new
  // group gets the slot it is about to take.
  std::unordered_map<std::string_view, std::size_t> known;
  for (std::size_t i = 0; i < editions.size(); ++i) {
    auto [at, added] = known.try_emplace(editions[i].group, groups.names.size());
    if (added) {
      groups.names.push_back(editions[i].group);
      groups.members.emplace_back();
    }
    groups.members[at->second].push_back(i);
  }
  return groups;
}

std::size_t EditionGroups::group_of(std::size_t index) const {
  for (std::size_t group = 0; group < members.size(); ++group) {
    // Binary search needs the ascending order group_editions gives; members filled in another
    // order could be missed.
    if (std::binary_search(members[group].begin(), members[group].end(), index)) return group;
  }
  return 0;
}

// Walks whole code points, so wide Unicode spaces count as blanks too and a multi-byte character
// is copied whole. A blank is added just after a non-blank, which drops leading ones and leaves at
// most one at the end to take off: "Windows 11 " and "专业版" give "Windows 11 专业版 64位".
std::string edition_label(const Edition& edition) {
  std::string joined = edition.group + "  " + edition.name + "  " + edition.arch;
  std::string label;
  for (std::size_t pos = 0; pos < joined.size();) {
    std::size_t start = pos;
    char32_t c = next_code_point(joined, pos);
    if (is_unicode_space(c)) {
      if (!label.empty() && label.back() != ' ') label += ' ';
    } else {
      label.append(joined, start, pos - start);
    }
  }
  if (!label.empty() && label.back() == ' ') label.pop_back();
  return label;
}

// The first match wins, so the order matters: the two-digit numbers are looked for before the
// single digits. "Windows 8.1" holds neither "11" nor "10" and reaches the '8', and a group with
// none of these gets "OS".
std::string edition_badge(std::string_view group) {
  if (group.find("11") != std::string_view::npos) return "11";
  if (group.find("10") != std::string_view::npos) return "10";
  if (group.find('8') != std::string_view::npos) return "8.1";
  if (group.find('7') != std::string_view::npos) return "7";
  return "OS";
}

}  // namespace desk
