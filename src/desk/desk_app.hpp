#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "desk/agent_runs.hpp"
#include "desk/catalog.hpp"
#include "desk/channel.hpp"

// The client's whole state and everything a click or a worker can do to it, without a window:
// the drawing reads this record and raises these actions.
namespace desk {

enum class Screen { Reinstall = 0, Usb = 1, RunLog = 2 };
enum class Target { Disk = 0, Usb = 1 };
enum class RunState { Idle = 0, Running = 1, Done = 2, Failed = 3 };

// The backup choices, in the order the screen shows them.
inline constexpr std::array<const char*, 5> kBackupItems = {"桌面", "文档", "下载", "收藏夹", "驱动"};
// The download engines' names for the log, by engine index.
inline constexpr std::array<const char*, 3> kEngineNames = {"直链", "aria2 多线程",
                                                           "迅雷（程序自带）"};
// The five steps' titles.
inline constexpr std::array<const char*, 5> kStepTitles = {
    "下载所选系统", "准备Tarvik PE", "重启进入 PE", "分区与应用镜像", "完成并重启"};

inline constexpr const char* kStartDetail =
    "看本机 → 选系统 → 下载 → 一键重装。AI / 远控仍走 CLI。";
inline constexpr const char* kStartLogEntry =
    "已打开Tarvik一键重装。每一步在 PE 内会截图到 logs/shots/。";

// What the client starts in the background. The real one runs each worker on a thread of its
// own; tests record the calls instead.
class Workers {
 public:
  virtual ~Workers() = default;
  virtual void start_install_flow(Sender<JobEvent> events, bool confirm_wipe) = 0;
  virtual void start_image_pull(Sender<JobEvent> events, std::string sku, std::string url) = 0;
  virtual void start_update_check(Sender<std::string> messages) = 0;
};

// Workers on threads of their own, running the agent found at (or written to) `locations`.
class ThreadWorkers : public Workers {
 public:
  explicit ThreadWorkers(AgentLocations locations) : locations_(std::move(locations)) {}
  void start_install_flow(Sender<JobEvent> events, bool confirm_wipe) override;
  void start_image_pull(Sender<JobEvent> events, std::string sku, std::string url) override;
  void start_update_check(Sender<std::string> messages) override;

 private:
  AgentLocations locations_;
};

// An install that waits for the user to say yes: both targets restart the machine, and on the
// disk WinPE then erases disk 0.
struct PendingInstall {
  std::size_t edition;
  Target target;
};

struct DeskApp {
  std::optional<Receiver<JobEvent>> job_events;
  std::optional<Receiver<std::string>> update_events;
  std::string detail = kStartDetail;
  std::string selected_sku;
  std::string image_url;
  std::vector<Edition> editions;
  EditionGroups groups;  // of `editions`, worked out once
  std::vector<std::string> overview_lines;
  std::vector<std::string> run_log{kStartLogEntry};
  unsigned step_index = 0;
  std::size_t selected_edition = 0;
  unsigned engine = 1;
  Target target = Target::Disk;
  Screen screen = Screen::Reinstall;
  std::size_t selected_group = 0;
  std::size_t first_tab = 0;  // the first group tab shown when not all fit
  float pulse_phase = 0.0f;
  bool confirm_wipe = false;
  bool update_check_started = false;
  std::array<bool, 5> backup_items{true, true, true, true, true};
  RunState run_state = RunState::Idle;
  std::uint8_t startup_frames = 0;
  std::optional<PendingInstall> pending_install;

  // Not state of the window: who runs the workers, and what wakes the frame loop when a
  // worker sends (nothing by default).
  Workers* workers = nullptr;
  std::function<void()> wake;

  // --- actions ---
  void select_edition(std::size_t index);
  // Selects the edition and the target of the screen shown; unless a flow runs, asks for a
  // confirmation first (pending_install).
  void install(std::size_t index);
  void confirm_install();
  void cancel_install();
  void download_only();
  void back();
  void apply_event(JobEvent event);
  void show_screen(Screen shown);  // a rail item: Reinstall and Usb also set the target
  void select_group(std::size_t group);
  void show_tabs_from(std::size_t first);  // the tab strip's arrows
  void set_engine(unsigned index);
  void toggle_backup(std::size_t item);
  void check_for_update();  // ignored while a check runs

  // --- once per frame, before drawing ---
  // Starts the first update check, advances the pulse, takes the update message and the job
  // events that have arrived. `seconds` is the time since the last frame.
  void start_frame(float seconds);
  // Whether the window should draw again without waiting for input.
  bool animating() const { return run_state == RunState::Running; }
};

// DeskApp as start-up makes it: catalog, overview lines and image URL given.
DeskApp make_desk_app(std::vector<Edition> editions, std::vector<std::string> overview_lines,
                      std::string image_url);

// Start-up after the fonts: DEFAULT_IMAGE_URL, the catalog, then the machine snapshot, which
// waits for PowerShell on this thread.
DeskApp desk_app_at_start_up();

}  // namespace desk
