#include "agent/record_file.hpp"

#include "common/path_text.hpp"
#include "common/text.hpp"

Result<std::string> read_text_file(const std::filesystem::path& path) {
  auto content = platform::read_file(path);
  if (!content) return content;
  if (!is_valid_utf8(*content)) return fail("stream did not contain valid UTF-8");
  return content;
}

Result<std::string> read_record(const std::filesystem::path& path) {
  auto content = read_text_file(path);
  if (!content) return with_context(std::move(content), "read " + path_text(path));
  return content;
}

Result<void> write_record(const std::filesystem::path& path, std::string_view text,
                          platform::FileAccess access) {
  auto written = platform::write_file_atomic(path, text, access);
  if (!written) return with_context(std::move(written), "write " + path_text(path));
  return {};
}

Result<bool> create_record(const std::filesystem::path& path, std::string_view text,
                           platform::FileAccess access) {
  auto created = platform::write_file_exclusive(path, text, access);
  if (!created) return with_context(std::move(created), "write " + path_text(path));
  return created;
}

bool file_exists(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}
