/*
 * Reads text records whole, refusing bytes that are not UTF-8, and tests whether a path exists.
 */
#include "agent/record_file.hpp"

#include "common/path_text.hpp"
#include "common/text.hpp"

Result<std::string> read_text_file(const std::filesystem::path& path) {
  auto content = platform::read_file(path);
  if (!content) return content;
  if (!is_valid_utf8(*content))
    return fail(Error("stream did not contain valid UTF-8").context("read " + path_text(path)));
  return content;
}

bool file_exists(const std::filesystem::path& path) {
  // The overload with an error code reports failure without throwing.
  std::error_code error;
  return std::filesystem::exists(path, error);
}
