#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/client_contract.hpp"
#include "agent/machine_fit.hpp"
#include "desk/asked.hpp"
#include "desk/catalog.hpp"
#include "desk/channel.hpp"
#include "desk/edition_fit.hpp"
#include "desk/flow_control.hpp"
#include "desk/flows.hpp"
#include "desk/local_images.hpp"
#include "desk/machine_overview.hpp"
#include "desk/restore_flow.hpp"
#include "desk/texts.hpp"
#include "desk/update_check.hpp"

// The client's whole state and everything a click or a worker can do to it, without a window:
// the drawing reads this record and raises these actions.
namespace desk {

enum class Screen { Reinstall = 0, Usb = 1, RunLog = 2, Restore = 3 };
enum class Target { Disk = 0, Usb = 1 };  // this computer's disk 0, or a USB disk written
enum class RunState { Idle = 0, Running = 1, Done = 2, Failed = 3, Stopped = 4 };
// Which flow the step rail follows: a download ends at step 0, an install goes on to restart, a
// USB write ends once the disk is read back. A restore has a screen of its own, not the rail.
enum class Flow { Download, Install, UsbWrite, Restore };

// The connections each download engine pulls over, by engine index (as texts::kEngineNames).
inline constexpr std::array<int, 3> kEngineConnections = {1, 8, 16};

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
  // The overview and the facts that decide which editions fit: PowerShell may take seconds.
  virtual void start_machine_snapshot(Sender<MachineReport> reports) = 0;
  virtual void start_install_check(Sender<InstallCheck> checks, CheckRequest request) = 0;
  // The USB disks the agent may write, and a write of one.
  virtual void start_usb_list(Sender<UsbDiskList> lists) = 0;
  virtual void start_usb_write(Sender<JobEvent> events, UsbWriteRequest request,
                               std::shared_ptr<FlowControl> control) = 0;
  // Opens a web page (an http or https address) in the user's browser.
  virtual void open_page(const std::string& url) = 0;
  // The Windows images on this computer, each read by the agent.
  virtual void start_image_search(Sender<LocalImageList> found) = 0;
  // Asks the user for an image file (浏览…), read by the agent; an empty list when cancelled.
  virtual void start_image_choice(Sender<LocalImageList> chosen) = 0;
  // The SHA-256 of a local image, for the user to compare with the publisher's.
  virtual void start_file_hash(Sender<FileDigest> digests, std::string path) = 0;
  // The backups on this computer's volumes, a restore of one, and 不再提示 of one.
  virtual void start_backup_list(Sender<BackupList> lists) = 0;
  virtual void start_restore(Sender<JobEvent> events, RestoreRun run,
                             std::shared_ptr<FlowControl> control) = 0;
  virtual void dismiss_backup(std::string folder) = 0;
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
  void start_machine_snapshot(Sender<MachineReport> reports) override;
  void start_install_check(Sender<InstallCheck> checks, CheckRequest request) override;
  void start_usb_list(Sender<UsbDiskList> lists) override;
  void start_usb_write(Sender<JobEvent> events, UsbWriteRequest request,
                       std::shared_ptr<FlowControl> control) override;
  void open_page(const std::string& url) override;
  void start_image_search(Sender<LocalImageList> found) override;
  void start_image_choice(Sender<LocalImageList> chosen) override;
  void start_file_hash(Sender<FileDigest> digests, std::string path) override;
  void start_backup_list(Sender<BackupList> lists) override;
  void start_restore(Sender<JobEvent> events, RestoreRun run,
                     std::shared_ptr<FlowControl> control) override;
  void dismiss_backup(std::string folder) override;

 private:
  AgentLocations locations_;
};

// An install that waits for the user to say yes: on this computer WinPE erases disk 0 after the
// restart; a USB write erases the disk chosen.
struct PendingInstall {
  std::size_t edition;
  Target target;
  std::optional<UsbDisk> disk;  // a USB write's
};

// The USB disks the agent offers, asked when the Usb screen is shown and at a refresh.
using UsbDisks = Asked<UsbDiskList>;

// The Windows images found on this computer, asked at start-up.
using LocalImages = Asked<LocalImageList>;

// A local image's SHA-256, asked when its confirmation opens.
using LocalDigest = Asked<FileDigest>;

// The backups restore list found, asked at start-up, when the Restore screen is shown and after
// a restore.
using FoundBackups = Asked<BackupList>;

// What the agent said, before the confirmation, of the install to come: asked at start-up,
// when the backup boxes change, at a refresh and when the confirmation opens.
using PlanCheck = Asked<InstallCheck>;

struct DeskApp {
  std::optional<Receiver<JobEvent>> job_events;
  std::optional<Receiver<UpdateVerdict>> update_events;
  std::optional<Receiver<MachineReport>> machine_events;
  std::string detail = texts::kStartDetail;
  std::string image_url;
  std::vector<Edition> editions;  // the catalog's, then the local images' (local_editions)
  std::size_t catalog_editions = 0;
  EditionGroups groups;        // of `editions`, worked out again when the local images arrive
  std::optional<PeSource> pe;  // the catalog's PE bundle
  // The overview's lines, and the facts that decide which editions fit: none until the
  // snapshot has answered.
  std::vector<std::string> overview_lines;
  bool overview_read = false;
  std::optional<MachineFacts> facts;
  std::vector<std::string> run_log{texts::kStartLogEntry};
  FlowStep step = FlowStep::Pull;
  std::size_t selected_edition = 0;
  unsigned engine = 1;
  Screen screen = Screen::Reinstall;
  std::size_t selected_group = 0;
  bool user_chose = false;    // an edition or a tab was chosen: the window follows no more
  std::size_t first_tab = 0;  // the first group tab shown when not all fit
  float pulse_phase = 0.0f;
  std::array<bool, kBackupItems.size()> backup_items{true, true, true, true, true};  // ticked
  RunState run_state = RunState::Idle;
  Flow flow = Flow::Download;
  bool flow_local = false;            // the running (or last) flow's image is a file of the user's
  Target flow_target = Target::Disk;  // the running (or last) flow's, which the screen follows
  // Where the running step's long work stands, as the agent last said.
  std::optional<StepProgress> progress;
  // Why the last flow failed, as the worker said it (the detail shows its sentence).
  std::optional<FailedEvent> failure;
  std::uint8_t startup_frames = 0;
  std::optional<PendingInstall> pending_install;
  PlanCheck plan_check;
  UsbDisks usb_disks;
  LocalImages local_images;
  LocalImages chosen_image;  // the file the user chose with 浏览…
  bool can_browse = false;   // the system has a file dialog
  LocalDigest local_digest;
  // The disk the user chose to write (its id), none until one is clicked.
  std::optional<std::string> chosen_disk;
  // The user chose, in the confirmation, to erase the disk without the backup that has no
  // place to go.
  bool without_backup = false;
  // The running flow's steering: its agent can be stopped, its question answered.
  std::shared_ptr<FlowControl> flow_control;
  // While the flow waits for the user after an incomplete backup: what it left out, a line each.
  std::optional<std::string> incomplete_backup;
  // The restore: the backups found, the one chosen on the Restore screen (an index into them),
  // the items ticked, the question before it starts, and the last restore's result.
  FoundBackups found_backups;
  std::size_t chosen_backup = 0;
  std::array<bool, kBackupItems.size()> restore_items{true, true, true, true, true};
  bool restore_asked = false;
  std::optional<RestoreReport> restore_result;
  // The card of a backup found was answered (恢复 or 不再提示) in this window.
  bool backup_card_answered = false;
  // A newer client, as the update check found it: shown until the window closes.
  std::optional<UpdateVerdict> update_notice;
  // The window was asked to close while a flow runs: the user is asked first.
  bool close_asked = false;
  // The user chose to close while a flow ran: it was stopped, and its last word closes the
  // window.
  bool closing = false;
  // The window closes at the end of this frame.
  bool quit = false;

  // Not state of the window: who runs the workers, and what wakes the frame loop when a
  // worker sends (nothing by default).
  Workers* workers = nullptr;
  std::function<void()> wake;

  // The SKU of the edition selected; empty without editions.
  std::string selected_sku() const {
    return selected_edition < editions.size() ? editions[selected_edition].sku : std::string();
  }
  // What an install or a download is for: the running flow's, else the screen's (the Usb
  // screen writes a USB disk; everywhere else, this computer's disk).
  Target target() const {
    if (run_state == RunState::Running) return flow_target;
    return screen == Screen::Usb ? Target::Usb : Target::Disk;
  }
  // The chosen disk while the list still offers it.
  const UsbDisk* chosen_usb_disk() const;
  // Whether edition `index` is of a Windows image on this computer.
  bool is_local(std::size_t index) const {
    return index < editions.size() && !editions[index].file.empty();
  }
  // What the picker says of edition `index` on this computer.
  EditionFit fit_of(std::size_t index) const;
  // The edition with the 推荐 mark.
  std::optional<std::size_t> recommended() const;
  // The agent's names of the ticked backup items.
  std::vector<std::string> ticked_backup() const;
  // The backup the card at the top offers, while it is to be shown.
  const FoundBackup* card_backup() const;
  // The backup chosen on the Restore screen, when there is one.
  const FoundBackup* restore_backup() const;
  // The run the Restore screen would start: the chosen backup and the items ticked that it
  // holds; none without a backup or an item.
  std::optional<RestoreRun> restore_run() const;
  // Whether the pending install may be confirmed now, and when not, why (empty while the check
  // runs).
  bool can_confirm(std::string* why = nullptr) const;

  // --- actions ---
  // Once the workers are there: the first update check, the machine snapshot, the plan check.
  void start();
  void select_edition(std::size_t index);
  // Selects the edition; unless a flow runs, the edition
  // cannot be installed or (on the Usb screen) no disk is chosen, asks for a confirmation first
  // (pending_install).
  void install(std::size_t index);
  // Pulls the chosen edition's image, then stages WinPE with it and restarts into it, or writes
  // the chosen USB disk.
  void confirm_install();
  void cancel_install();
  void download_only();
  // Asks the agent again where the backup would go (a disk was plugged in, say).
  void refresh_check();
  // Asks the agent again which USB disks there are.
  void refresh_disks();
  void choose_disk(const std::string& id);
  void apply_disks(UsbDiskList list);
  void set_without_backup(bool chosen);
  // The answer to an incomplete backup: erase the disk all the same, or stop before it.
  void go_on_without_skipped();
  void cancel_after_incomplete_backup();
  // Ends the running flow's agent; what it downloaded stays for the next pull.
  void stop_flow();
  // The window's close button: true when it may close now; while a flow runs, the user is
  // asked first (close_asked).
  bool request_close();
  // Stops the flow's agent and closes the window once the flow has ended.
  void confirm_close();
  void keep_running();
  void back();
  void apply_event(JobEvent event);
  void apply_machine_report(MachineReport report);
  void apply_check(InstallCheck check);
  // The editions of the images found join the picker (the selection stays).
  void apply_local_images(LocalImageList list);
  void apply_digest(FileDigest digest);
  // 浏览…: the file chosen joins the images found, shown selected.
  void browse();
  void add_chosen_image(LocalImageList chosen);
  // A rail item; the Usb screen lists the disks anew.
  void show_screen(Screen shown);
  void select_group(std::size_t group);
  void show_tabs_from(std::size_t first);  // the tab strip's arrows
  void set_engine(unsigned index);
  void toggle_backup(std::size_t item);
  void check_for_update();  // ignored while a check runs
  void open_update_page();

  // The restore: the list asked again, the card's two answers, a backup and its items chosen,
  // the question before the restore, and the restore itself.
  void refresh_backups();
  void restore_from_card();
  void dismiss_card();
  void choose_backup(std::size_t index);
  void toggle_restore_item(std::size_t item);
  void ask_restore();
  void cancel_restore();
  void confirm_restore();
  void apply_backups(BackupList list);

  // --- once per frame, before drawing ---
  // Advances the pulse, takes the update verdict, the machine's report, the plan check's answer
  // and the job events that have arrived. A flow whose worker ended without a last word fails.
  // `seconds` is the time since the last frame.
  void start_frame(float seconds);
  // Whether the window should draw again without waiting for input.
  bool animating() const { return run_state == RunState::Running; }

 private:
  // The selected edition is one of the shown group's: the group's first one when it was not.
  void keep_selection_in_shown_group();
  // The one change of where the flow stands: its state, its step (at most Finish), the detail
  // shown; what the last step's long work stood at is forgotten.
  void move_to(RunState state, FlowStep at, std::string shown);
  // Starts a flow for `target`: Running at `step`, its first detail and log lines, and a fresh
  // channel.
  Sender<JobEvent> begin_flow(Flow kind, Target target, FlowStep first, const char* first_detail,
                              std::vector<std::string> log_lines);
  PullRequest pull_request() const;
  // Whether the selected edition can be pulled: else the reason is shown and nothing runs.
  bool has_source(std::size_t index);
};

// DeskApp as start-up makes it: catalog and image URL given; the machine's overview comes later
// from a worker.
DeskApp make_desk_app(Catalog catalog, std::string image_url);

// Start-up after the fonts: DEFAULT_IMAGE_URL and the catalog. Nothing here waits for another
// program: the machine snapshot runs on a worker.
DeskApp desk_app_at_start_up();

// Two sentences in one line, joined by "；" (the first's own "。" dropped, never both).
std::string join_sentences(std::string first, std::string_view second);

// Beneath the Usb screen's disks: what the write will erase, that a disk is to be chosen, or
// that none was found; and a missing PE bundle.
std::string usb_disk_line(const DeskApp& app);

// The sentence above the agent's words when a flow failed: what went wrong and what to do.
std::string failure_sentence(const FailedEvent& failure);

// "下载镜像  1.2 GiB / 4.5 GiB  12.3 MiB/s  剩余 4:35", or "…  等待数据…" while nothing comes.
std::string progress_line(const StepProgress& progress);

}  // namespace desk
