#include "desk/carried_agent.hpp"

#include <mutex>

#include "agent/paths.hpp"
#include "common/path_text.hpp"
#include "common/sha256.hpp"
#include "common/text.hpp"
#include "desk/embedded_agent.hpp"
#include "desk/texts.hpp"

namespace desk {
namespace {

namespace fs = std::filesystem;

bool present(const fs::path& path) {
  std::error_code error;
  return !path.empty() && fs::exists(path, error);
}

// The SHA-256 of `carried` in hex: the build's for the agent the client carries.
std::string digest_of(std::string_view carried) {
  std::string_view embedded = embedded_agent();
  if (carried.data() == embedded.data() && carried.size() == embedded.size())
    return std::string(embedded_agent_sha256());
  return Sha256::hex(carried);
}

// The same bytes as `carried`, hashed without reading the file whole into memory.
bool holds(const fs::path& path, std::string_view carried) {
  std::error_code error;
  if (fs::file_size(path, error) != carried.size() || error) return false;
  auto file = platform::File::open_for_reading(path);
  if (!file) return false;
  Sha256 hash;
  std::string buffer(1 << 20, '\0');
  for (;;) {
    auto got = file->read(buffer.data(), buffer.size());
    if (!got) return false;
    if (*got == 0) break;
    hash.update(buffer.data(), *got);
  }
  std::array<std::uint8_t, 32> digest = hash.finish();
  return to_hex(digest.data(), digest.size()) == digest_of(carried);
}

// Writes `carried` as the private copy, its folder made this user's alone first.
Result<void> write_private_copy(const fs::path& path, std::string_view carried) {
  if (auto mine = make_private_dir(path.parent_path()); !mine) return mine;
  return platform::write_file_atomic(path, carried, platform::FileAccess::Executable);
}

}  // namespace

Result<void> make_private_dir(const fs::path& dir) {
  std::error_code error;
  fs::create_directories(dir, error);
  if (error) return fail(Error(error.message()).context("create " + path_text(dir)));
  return platform::restrict_to_owner(dir);
}

AgentLocations agent_locations() {
  AgentLocations locations;
  if (auto program = platform::program_path())
    locations.beside_client = program->parent_path() / platform::agent_file_name();
  locations.private_dir = paths::data_dir() / "client";
  return locations;
}

Result<fs::path> ensure_agent(const AgentLocations& locations, std::string_view carried) {
  // Workers start at once (the check, the image search): one writes the copy while the others
  // wait and find it written, instead of replacing it under an agent already running from it.
  static std::mutex writing;
  std::lock_guard lock(writing);
  if (!locations.private_dir.empty()) {
    fs::path copy = locations.private_copy();
    if (present(copy) && holds(copy, carried)) return copy;
    if (auto written = write_private_copy(copy, carried); !written)
      return fail(texts::kAgentNotWritten + written.error().render());
    return copy;
  }
  // No folder of this user's alone: beside the client, but only the bytes it carries.
  if (locations.beside_client.empty()) return fail("cannot tell where the client is");
  const fs::path& target = locations.beside_client;
  if (present(target)) {
    if (holds(target, carried)) return target;
    return fail(texts::kAgentNotFound);
  }
  std::error_code ignored;
  fs::create_directories(target.parent_path(), ignored);
  // Renamed into place only when whole: a truncated agent would be found and run every time.
  if (auto written = platform::write_file_atomic(target, carried, platform::FileAccess::Executable);
      !written) {
    return fail(texts::kAgentNotWritten + written.error().render());
  }
  if (!present(target)) return fail(texts::kAgentNotFound);
  return target;
}

void remove_stale_agent_temporaries(const AgentLocations& locations) {
  if (!locations.beside_client.empty())
    platform::remove_stale_temporaries(locations.beside_client, std::chrono::minutes(1));
  if (!locations.private_dir.empty())
    platform::remove_stale_temporaries(locations.private_copy(), std::chrono::minutes(1));
}

}  // namespace desk
