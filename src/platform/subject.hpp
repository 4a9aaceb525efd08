#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "common/error.hpp"
#include "common/path_text.hpp"

// The platform's calls name what they were about in their errors ("open /x: Permission
// denied"), so that no caller has to, and none can forget. For the platform's own files.
namespace platform::detail {

inline std::string subject(std::string_view verb, const std::filesystem::path& path) {
  return std::string(verb) + " " + path_text(path);
}

inline std::string copy_subject(const std::filesystem::path& from,
                                const std::filesystem::path& to) {
  return "copy " + path_text(from) + " to " + path_text(to);
}

inline Error about(std::string_view verb, const std::filesystem::path& path, Error cause) {
  return std::move(cause).context(subject(verb, path));
}

template <class T>
Result<T> about(std::string_view verb, const std::filesystem::path& path, Result<T>&& result) {
  if (result) return std::move(result);
  return with_context(std::move(result), subject(verb, path));
}

}  // namespace platform::detail
