#include "agent/commands/daemon.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

#include "agent/activity_log.hpp"
#include "agent/commands/heartbeat.hpp"
#include "agent/config.hpp"
#include "platform/platform.hpp"

namespace {

// However small the interval, the console is not asked more often than this.
constexpr std::uint64_t kShortestWaitSeconds = 3;

}  // namespace

Result<void> run_daemon(std::uint64_t interval) {
  auto config = load_config();
  if (!config) return pass_on(config);
  const std::string rule(40, '=');
  platform::write_stdout("daemon started device_id=" + config->device_id +
                         "\nconsole=" + config->console_url +
                         "\norder=" + config->order_code.value_or("(none — run register first)") +
                         "\ninterval=" + std::to_string(interval) + "s  (Ctrl+C to stop)\n" + rule +
                         "\n  Tarvik已连接，请不要关机 / 不要断网\n" + rule + "\n");
  if (auto logged = append_log("daemon start interval=" + std::to_string(interval)); !logged)
    return logged;

  const auto wait = std::chrono::seconds(std::max(interval, kShortestWaitSeconds));
  for (;;) {
    if (auto beat = send_heartbeat(); !beat) {
      std::string rendering = beat.error().render();
      platform::write_stderr("heartbeat error: " + rendering + "\n");
      (void)append_log("daemon heartbeat error: " + rendering);
    }
    std::this_thread::sleep_for(wait);
  }
}
