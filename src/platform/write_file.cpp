// Whole files written so that a reader sees the old one or the new one, never a part.

#include "platform/platform.hpp"
#include "platform/subject.hpp"
#include "platform/temporaries.hpp"
#include "platform/write_steps.hpp"

namespace platform {
namespace {

// Writes `bytes` to a new temporary file beside `path`, on the disk once this returns; returns
// its name.
Result<std::filesystem::path> write_temporary(const std::filesystem::path& path,
                                              std::string_view bytes, FileAccess access) {
  std::filesystem::path name;
  auto created = detail::create_temporary(path, access, name);
  if (!created) return pass_on(created);
  if (auto written = detail::write_sync_close(*created, bytes); !written) {
    detail::remove_temporary(name);
    return pass_on(written);
  }
  return name;
}

}  // namespace

Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                               FileAccess access) {
  auto temporary = write_temporary(path, bytes, access);
  if (!temporary) return with_context(std::move(temporary), detail::subject("write", path));
  return detail::about("write", path, detail::move_temporary(*temporary, path));
}

Result<bool> write_file_exclusive(const std::filesystem::path& path, std::string_view bytes,
                                  FileAccess access) {
  auto temporary = write_temporary(path, bytes, access);
  if (!temporary) return with_context(std::move(temporary), detail::subject("write", path));
  return detail::about("write", path, detail::move_temporary_if_free(*temporary, path));
}

Result<bool> link_or_copy(const std::filesystem::path& from, const std::filesystem::path& to,
                          const CopyProgress& progress) {
  auto temporary = temporaries::name_for(to);
  if (!temporary) return with_context(std::move(temporary), detail::copy_subject(from, to));
  if (!temporaries::begin(*temporary))
    return fail(Error("the program is ending").context(detail::copy_subject(from, to)));
  if (!detail::second_name(from, *temporary)) {  // another volume, say: a copy
    temporaries::end(*temporary);
    auto copied = copy_file(from, to, progress);
    if (!copied) return pass_on(copied);
    return false;
  }
  if (auto moved = detail::move_temporary(*temporary, to); !moved)
    return with_context(std::move(moved), detail::copy_subject(from, to));
  return true;
}

}  // namespace platform
