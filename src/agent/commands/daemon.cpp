/*
 * Sends a heartbeat, waits, and repeats until the wait function returns false, which sleep_seconds
 * never does. The configuration loaded here serves the banner and stops a start that cannot read
 * it; send_heartbeat takes no arguments and loads its own on each beat. A failed beat is printed
 * and logged, and the loop goes on.
 */
#include "agent/commands/daemon.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

#include "agent/activity_log.hpp"
#include "agent/commands/heartbeat.hpp"
#include "agent/config.hpp"
#include "common/text.hpp"
#include "platform/platform.hpp"

namespace {

// However small the interval, the console is not asked more often than this.
constexpr std::uint64_t kShortestWaitSeconds = 3;

}  // namespace

bool sleep_seconds(std::uint64_t seconds) {
  // A day at a time: a wait of 2^64 - 1 seconds must not overflow into no wait at all.
  constexpr std::uint64_t kLongestPiece = 24 * 60 * 60;
  while (seconds > 0) {
    // For 200000 seconds the pieces are 86400, 86400 and 27200.
    std::uint64_t piece = std::min(seconds, kLongestPiece);
    std::this_thread::sleep_for(std::chrono::seconds(piece));
    seconds -= piece;
  }
  return true;
}

// Raises 0, 1 and 2 to 3 and leaves 10 alone, so an interval of 0 cannot send requests back to
// back.
std::uint64_t daemon_wait_seconds(std::uint64_t interval) {
  return std::max(interval, kShortestWaitSeconds);
}

Result<void> run_daemon(std::uint64_t interval, const DaemonWait& wait) {
  auto config = load_config();
  if (!config) return pass_on(config);
  const std::string rule(40, '=');
  platform::write_stdout("daemon started device_id=" + one_line(config->device_id) +
                         "\nconsole=" + one_line(config->console_url) + "\norder=" +
                         one_line(config->order_code.value_or("(none — run register first)")) +
                         "\ninterval=" + std::to_string(interval) + "s  (Ctrl+C to stop)\n" + rule +
                         "\n  Tarvik已连接，请不要关机 / 不要断网\n" + rule + "\n");
  if (auto logged = append_log("daemon start interval=" + std::to_string(interval)); !logged)
    return logged;

  const std::uint64_t seconds = daemon_wait_seconds(interval);
  // The first heartbeat goes out before any wait.
  do {
    if (auto beat = send_heartbeat(); !beat) {
      std::string rendering = beat.error().render();
      platform::write_stderr(one_line("heartbeat error: " + rendering) + "\n");
      (void)append_log("daemon heartbeat error: " + rendering);
    }
  } while (wait(seconds));
  return {};
}
