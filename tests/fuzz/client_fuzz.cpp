// What the desktop client reads: a catalog file, version texts, the snapshot's output, and
// outside text as the font atlas takes its glyphs.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/text.hpp"
#include "desk/catalog.hpp"
#include "desk/glyph_set.hpp"
#include "desk/machine_overview.hpp"
#include "desk/update_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto catalog = desk::parse_catalog(text)) {
    const auto& editions = catalog->editions;
    auto groups = desk::group_editions(editions);
    for (const auto& group : groups.names) (void)desk::edition_badge(group);
    if (groups.names.size() > desk::kMostGroups || editions.size() > desk::kMostEditions)
      std::abort();
    for (const auto& edition : editions) {
      (void)desk::edition_label(edition);
      // What reaches the agent's command line is a plain address and checksum.
      if (edition.url.find_first_of(" \t\r\n") != std::string::npos) std::abort();
      if (!edition.sha256.empty() && edition.sha256.size() != 64) std::abort();
    }
  }
  // Outside text of any size adds at most the budget's glyphs to the atlas.
  desk::GlyphSet glyphs;
  glyphs.add_fixed("安装此系统");
  glyphs.ask_text(text);
  glyphs.settle([](char32_t c) { return c % 7 != 0; });
  glyphs.ask_text(text);
  glyphs.settle([](char32_t) { return true; });
  if (glyphs.outside_count() > desk::GlyphSet::kMostOutsideGlyphs ||
      glyphs.glyphs().size() > glyphs.outside_count() + 5) {
    std::abort();
  }
  std::size_t half = size / 2;
  (void)desk::compare_versions(text.substr(0, half), text.substr(half));
  if (desk::version_parts(text).empty()) std::abort();
  auto lines = desk::overview_lines(platform::ProcessOutput{0, std::string(text), "", false});
  if (lines.size() < 4) std::abort();
  auto rows = desk::overview_rows(lines);
  if (rows.size() > 8) std::abort();
  return 0;
}
