#include "desk/agent_runs.hpp"

#include <cstdio>

#include "agent/paths.hpp"
#include "common/path_text.hpp"
#include "common/sha256.hpp"
#include "common/text.hpp"
#include "platform/platform.hpp"

namespace desk {
namespace {

namespace fs = std::filesystem;

bool present(const fs::path& path) {
  std::error_code error;
  return !path.empty() && fs::exists(path, error);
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
  Sha256 expected;
  expected.update(carried);
  return hash.finish() == expected.finish();
}

// Runs the agent and judges it by its exit code; `what` names the run in the failure.
Result<void> run_agent(const fs::path& agent, const std::vector<std::string>& args,
                       const std::string& what) {
  auto code = platform::run_inherited(agent, args);
  if (!code) return pass_on(code);
  if (*code != 0) return fail(what + " 失败（exit " + exit_code_text(*code) + "）");
  return {};
}

// Writes `carried` as the private copy, its folder made this user's alone first.
Result<void> write_private_copy(const fs::path& path, std::string_view carried) {
  std::error_code error;
  fs::create_directories(path.parent_path(), error);
  if (error) return fail(error.message());
  if (auto mine = platform::restrict_to_owner(path.parent_path()); !mine) return mine;
  return platform::write_file_atomic(path, carried, platform::FileAccess::Executable);
}

}  // namespace

AgentLocations agent_locations() {
  AgentLocations locations;
  if (auto program = platform::program_path())
    locations.beside_client = program->parent_path() / platform::agent_file_name();
  locations.machine_wide =
      platform::fixed_kit_root().value_or(paths::kit_root()) / platform::agent_file_name();
  locations.private_copy = paths::data_dir() / "bin" / platform::agent_file_name();
  return locations;
}

Result<fs::path> locate_agent(const AgentLocations& locations, std::string_view carried) {
  if (present(locations.beside_client)) return locations.beside_client;
  if (present(locations.machine_wide) && holds(locations.machine_wide, carried))
    return locations.machine_wide;
  return fail("未找到 corvane.exe");
}

Result<fs::path> ensure_agent(const AgentLocations& locations, std::string_view carried) {
  if (auto found = locate_agent(locations, carried)) {
    if (*found != locations.machine_wide) return found;
    // Its bytes are those of `carried`: those, not the file, are what runs.
    if (!locations.private_copy.empty() && write_private_copy(locations.private_copy, carried))
      return locations.private_copy;
  }
  if (locations.beside_client.empty()) return fail("cannot tell where the client is");
  const fs::path& target = locations.beside_client;
  std::error_code ignored;
  fs::create_directories(target.parent_path(), ignored);
  // Renamed into place only when whole: a truncated agent would be found and run every time.
  if (auto written =
          platform::write_file_atomic(target, carried, platform::FileAccess::Executable);
      !written) {
    return fail("释放组件失败 " + path_text(target) + ": " + written.error().render());
  }
  if (!present(target)) return fail("未找到 corvane.exe");
  return target;
}

void remove_stale_agent_temporaries(const AgentLocations& locations) {
  for (const fs::path* path : {&locations.beside_client, &locations.private_copy}) {
    if (!path->empty()) platform::remove_stale_temporaries(*path, std::chrono::minutes(1));
  }
}

std::string exit_code_text(std::uint32_t code) {
  if ((code & 0x80000000u) == 0) return std::to_string(code);
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", code);
  return text;
}

std::vector<std::string> image_pull_arguments(const std::string& sku, const std::string& url) {
  std::vector<std::string> args{"image", "pull", "--sku", sku};
  std::string_view trimmed = trim_unicode_space(url);
  if (!trimmed.empty()) {
    args.push_back("--url");
    args.emplace_back(trimmed);
  }
  return args;
}

void run_install_flow(Sender<JobEvent> events, bool confirm_wipe, AgentLocations locations,
                      std::string_view carried) {
  auto outcome = [&]() -> Result<void> {
    auto agent = ensure_agent(locations, carried);
    if (!agent) return pass_on(agent);
    events.send(StepEvent{1, "执行 prepare…"});
    if (auto prepared = run_agent(*agent, {"prepare"}, "prepare"); !prepared) return prepared;
    events.send(StepEvent{2, "准备重启进入Tarvik PE…"});
    std::vector<std::string> install{"install"};
    if (confirm_wipe) install.push_back("--confirm-wipe");
    if (auto installed = run_agent(*agent, install, "install"); !installed) return installed;
    events.send(StepEvent{3, "已请求重启；PE 内继续装机。"});
    return {};
  }();
  if (outcome) {
    events.send(DoneEvent{"主机侧完成。PE 内可用 Zu-Ror 看进度/补下镜像。"});
  } else {
    events.send(FailedEvent{outcome.error().render()});
  }
}

void run_image_pull(Sender<JobEvent> events, std::string sku, std::string url,
                    AgentLocations locations, std::string_view carried) {
  events.send(StepEvent{0, "SKU " + sku});
  auto outcome = [&]() -> Result<void> {
    auto agent = ensure_agent(locations, carried);
    if (!agent) return pass_on(agent);
    std::vector<std::string> args = image_pull_arguments(sku, url);
    std::string command = path_text(*agent);
    for (const auto& arg : args) command += " " + arg;
    events.send(StepEvent{0, command});
    return run_agent(*agent, args, "image pull");
  }();
  if (outcome) {
    events.send(DoneEvent{"镜像已就绪，可点「开始装机」。"});
  } else {
    events.send(FailedEvent{outcome.error().render()});
  }
}

}  // namespace desk
