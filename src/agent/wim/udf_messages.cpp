#define TARVIK_UDF_MESSAGES_IMPLEMENTATION
#include "agent/wim/udf_messages.h"

#include <algorithm>
#include <cstdarg>
#include <iterator>
#include <string>
#include <string_view>

#include "agent/wim/udf_messages.hpp"

namespace {

// A hostile disc can make the library say the same thing for every block: only the first
// words are kept.
constexpr std::size_t kMostKept = 400;
constexpr std::string_view kErrorMarks[] = {"udfread ERROR: ", "ecma: "};

thread_local std::string said;

}  // namespace

extern "C" int tarvik_udf_message(FILE*, const char* format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  int length = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  std::string_view text(line, length < 0 ? 0 : std::min<std::size_t>(length, sizeof line - 1));
  auto mark = std::find_if(std::begin(kErrorMarks), std::end(kErrorMarks),
                           [&](std::string_view error) { return text.starts_with(error); });
  if (mark == std::end(kErrorMarks)) return length;  // its log and trace, when asked for
  text.remove_prefix(mark->size());
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  if (said.size() < kMostKept) {
    if (!said.empty()) said += "; ";
    said.append(text.substr(0, kMostKept - std::min(kMostKept, said.size())));
  }
  return length;
}

namespace wim {

std::string take_udf_messages() {
  std::string taken;
  taken.swap(said);
  return taken;
}

}  // namespace wim
