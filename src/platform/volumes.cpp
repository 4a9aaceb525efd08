// The volumes a test describes (CORVANE_VOLUMES), over what each system finds.

#include <algorithm>

#include "common/path_text.hpp"
#include "platform/platform.hpp"
#include "platform/subject.hpp"
#include "platform/volumes_detail.hpp"

namespace platform {
namespace {

// One entry of CORVANE_VOLUMES; `disk` is empty when the entry names none.
struct Described {
  std::filesystem::path root;
  std::optional<std::string> disk;
};

// One to 32 ASCII letters or digits. In "/mnt/a=b/c" the text after "=" holds a slash, so the
// whole entry stays a path.
bool is_disk_name(std::string_view text) {
  return !text.empty() && text.size() <= 32 && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
}

// Splits "/a=sda;/b" into /a on disk sda and /b without a disk. An unset variable gives nullopt; a
// set but empty one gives an empty list.
std::optional<std::vector<Described>> described() {
  auto text = env("CORVANE_VOLUMES");
  if (!text) return std::nullopt;
  std::vector<Described> entries;
  for (std::size_t start = 0; start <= text->size();) {
    // Without a further ";" the end is the text's size, and start then passes it, which ends the
    // loop.
    std::size_t end = std::min(text->find(';', start), text->size());
    std::string entry = text->substr(start, end - start);
    start = end + 1;
    if (entry.empty()) continue;
    Described volume;
    if (std::size_t equals = entry.rfind('=');
        equals != std::string::npos && is_disk_name(std::string_view(entry).substr(equals + 1))) {
      volume.disk = entry.substr(equals + 1);
      entry.resize(equals);
    }
    volume.root = utf8_path(entry);
    entries.push_back(std::move(volume));
  }
  return entries;
}

Result<Volume> as_volume(const Described& entry) {
  auto volume = detail::volume_at(entry.root);
  if (!volume) return volume;
  volume->name = path_text(entry.root);
  // A described disk wins over the one volume_at found.
  if (entry.disk) volume->disk = entry.disk;
  return volume;
}

// Whether `path` lies in `root`, compared part by part.
bool lies_in(const std::filesystem::path& path, const std::filesystem::path& root) {
  // Comparing parts keeps "/mnt/ab" out of "/mnt/a", which a plain prefix test would not.
  auto in_path = path.begin();
  for (const auto& part : root) {
    if (part.empty()) continue;  // the empty last part of "dir/"
    if (in_path == path.end() || *in_path != part) return false;
    ++in_path;
  }
  return true;
}

}  // namespace

Result<std::vector<Volume>> volumes() {
  auto entries = described();
  if (!entries) return detail::real_volumes();
  std::vector<Volume> found;
  for (const Described& entry : *entries) {
    auto volume = as_volume(entry);
    // One entry that cannot be looked up fails the whole list.
    if (!volume) return fail(std::move(volume).error().context("volume " + path_text(entry.root)));
    found.push_back(std::move(*volume));
  }
  return found;
}

// The described root with the most parts wins, the first one on a tie; a path in none of them goes
// to the real volumes.
Result<Volume> volume_of(const std::filesystem::path& path) {
  if (auto entries = described()) {
    const Described* best = nullptr;
    for (const Described& entry : *entries) {
      if (lies_in(path, entry.root) &&
          (best == nullptr || std::distance(entry.root.begin(), entry.root.end()) >
                                  std::distance(best->root.begin(), best->root.end()))) {
        best = &entry;
      }
    }
    if (best != nullptr) return as_volume(*best);
  }
  return detail::about("find the volume of", path, detail::real_volume_of(path));
}

}  // namespace platform
