// What the desktop client reads: a catalog file, version texts, and the snapshot's output.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/text.hpp"
#include "desk/catalog.hpp"
#include "desk/machine_overview.hpp"
#include "desk/update_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto editions = desk::parse_catalog(text)) {
    for (const auto& group : desk::groups_of(*editions)) {
      (void)desk::edition_badge(group);
      (void)desk::editions_of_group(*editions, group);
    }
    for (const auto& edition : *editions) (void)desk::edition_label(edition);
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
