#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/client_contract.hpp"
#include "desk/catalog.hpp"
#include "desk/channel.hpp"
#include "desk/flow_control.hpp"
#include "desk/flows.hpp"
#include "desk/texts.hpp"
#include "desk/update_check.hpp"

// The client's whole state and everything a click or a worker can do to it, without a window:
// the drawing reads this record and raises these actions.
namespace desk {

enum class Screen { Reinstall = 0, Usb = 1, RunLog = 2 };
enum class Target { Disk = 0, Usb = 1 };
enum class RunState { Idle = 0, Running = 1, Done = 2, Failed = 3 };
// Which flow the step rail follows: a download ends at step 0, an install goes on to restart.
enum class Flow { Download, Install };

// The connections each download engine pulls over, by engine index (as texts::kEngineNames):
// the direct link one, the multi-connection engines eight. No third-party engine is carried.
inline constexpr std::array<int, 3> kEngineConnections = {1, 8, 8};

// What the client starts in the background. The real one runs each worker on a thread of its
// own; tests record the calls instead.
class Workers {
 public:
  virtual ~Workers() = default;
  virtual void start_install_flow(Sender<JobEvent> events, InstallRequest request,
                                  std::shared_ptr<FlowControl> control) = 0;
  virtual void start_image_pull(Sender<JobEvent> events, PullRequest request,
                                std::shared_ptr<FlowControl> control) = 0;
  virtual void start_update_check(Sender<UpdateVerdict> verdicts) = 0;
};

// Workers on threads of their own, running the agent found at (or written to) `locations`.
class ThreadWorkers : public Workers {
 public:
  explicit ThreadWorkers(AgentLocations locations) : locations_(std::move(locations)) {}
  void start_install_flow(Sender<JobEvent> events, InstallRequest request,
                          std::shared_ptr<FlowControl> control) override;
  void start_image_pull(Sender<JobEvent> events, PullRequest request,
                        std::shared_ptr<FlowControl> control) override;
  void start_update_check(Sender<UpdateVerdict> verdicts) override;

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
  std::optional<Receiver<UpdateVerdict>> update_events;
  std::string detail = texts::kStartDetail;
  std::string selected_sku;
  std::string image_url;
  std::vector<Edition> editions;
  EditionGroups groups;        // of `editions`, worked out once
  std::optional<PeSource> pe;  // the catalog's PE bundle
  std::vector<std::string> overview_lines;
  std::vector<std::string> run_log{texts::kStartLogEntry};
  FlowStep step = FlowStep::Pull;
  std::size_t selected_edition = 0;
  unsigned engine = 1;
  Target target = Target::Disk;
  Screen screen = Screen::Reinstall;
  std::size_t selected_group = 0;
  std::size_t first_tab = 0;  // the first group tab shown when not all fit
  float pulse_phase = 0.0f;
  std::array<bool, kBackupItems.size()> backup_items{true, true, true, true, true};  // ticked
  RunState run_state = RunState::Idle;
  Flow flow = Flow::Download;
  std::uint8_t startup_frames = 0;
  std::optional<PendingInstall> pending_install;
  // The running flow's steering: its agent can be stopped, its question answered.
  std::shared_ptr<FlowControl> flow_control;
  // While the flow waits for the user after an incomplete backup: what it left out, a line each.
  std::optional<std::string> incomplete_backup;
  // The window was asked to close while a flow runs: the user is asked first.
  bool close_asked = false;
  // The user chose to close: the window closes at the end of this frame.
  bool quit = false;

  // Not state of the window: who runs the workers, and what wakes the frame loop when a
  // worker sends (nothing by default).
  Workers* workers = nullptr;
  std::function<void()> wake;

  // Whether install gets "--confirm-wipe": only on this computer's disk.
  bool confirm_wipe() const { return target == Target::Disk; }

  // --- actions ---
  // Once the workers are there: the first update check.
  void start();
  void select_edition(std::size_t index);
  // Selects the edition and the target of the screen shown; unless a flow runs, asks for a
  // confirmation first (pending_install).
  void install(std::size_t index);
  // Pulls the chosen edition's image, stages WinPE with it and restarts into it.
  void confirm_install();
  void cancel_install();
  void download_only();
  // The answer to an incomplete backup: erase the disk all the same, or stop before it.
  void go_on_without_skipped();
  void cancel_after_incomplete_backup();
  // The window's close button: true when it may close now; while a flow runs, the user is
  // asked first (close_asked).
  bool request_close();
  // Stops the flow's agent and closes the window.
  void confirm_close();
  void keep_running();
  void back();
  void apply_event(JobEvent event);
  void show_screen(Screen shown);  // a rail item: Reinstall and Usb also set the target
  void select_group(std::size_t group);
  void show_tabs_from(std::size_t first);  // the tab strip's arrows
  void set_engine(unsigned index);
  void toggle_backup(std::size_t item);
  void check_for_update();  // ignored while a check runs

  // --- once per frame, before drawing ---
  // Advances the pulse, takes the update verdict and the job events that have arrived. A flow
  // whose worker ended without a last word fails. `seconds` is the time since the last frame.
  void start_frame(float seconds);
  // Whether the window should draw again without waiting for input.
  bool animating() const { return run_state == RunState::Running; }

 private:
  // The selected edition is one of the shown group's: the group's first one when it was not.
  void keep_selection_in_shown_group();
  // Starts a flow: Running at `step`, its first detail and log lines, and a fresh channel.
  Sender<JobEvent> begin_flow(Flow kind, FlowStep first, const char* first_detail,
                              std::vector<std::string> log_lines);
  PullRequest pull_request() const;
};

// DeskApp as start-up makes it: catalog, overview lines and image URL given.
DeskApp make_desk_app(Catalog catalog, std::vector<std::string> overview_lines,
                      std::string image_url);

// Start-up after the fonts: DEFAULT_IMAGE_URL, the catalog, then the machine snapshot, which
// waits for PowerShell on this thread.
DeskApp desk_app_at_start_up();

}  // namespace desk
