/*
 * Turns clicks and worker reports into changes of one DeskApp record. Workers never get that
 * record: they are handed a channel's sender, their own inputs and, for a flow, the shared
 * FlowControl. An install is first only noted by install, then started by confirm_install through
 * begin_flow; a download goes to begin_flow directly, and neither starts while run_state is
 * Running. Events come back through job_events, which start_frame drains into apply_event each
 * frame until Done, Failed or a lost sender ends the flow.
 */
#include "desk/desk_app.hpp"

#include <algorithm>
#include <cmath>
#include <thread>

#include "agent/client_contract.hpp"
#include "desk/embedded_agent.hpp"
#include "desk/machine_overview.hpp"
#include "desk/quoted_block.hpp"
#include "platform/platform.hpp"

namespace desk {

void ThreadWorkers::start_install_flow(Sender<JobEvent> events, InstallRequest request,
                                       std::shared_ptr<FlowControl> control) {
  // The thread holds its own copy of locations_ and the moved arguments, so it may outlive this
  // object. The agent's bytes go in as a view, which works because they have static storage.
  std::thread(run_install_flow, std::move(events), std::move(request), locations_, embedded_agent(),
              std::move(control))
      .detach();
}

void ThreadWorkers::start_image_pull(Sender<JobEvent> events, PullRequest request,
                                     std::shared_ptr<FlowControl> control) {
  std::thread(run_image_pull, std::move(events), std::move(request), locations_, embedded_agent(),
              std::move(control))
      .detach();
}

void ThreadWorkers::start_update_check(Sender<UpdateVerdict> verdicts) {
  std::thread([verdicts = std::move(verdicts)]() mutable {
    check_for_update(std::move(verdicts));
  }).detach();
}

DeskApp make_desk_app(Catalog catalog, std::vector<std::string> overview_lines,
                      std::string image_url) {
  DeskApp app;
  app.editions = std::move(catalog.editions);
  app.pe = std::move(catalog.pe);
  // The groups hold indices into app.editions, so they are built after the move, and editions must
  // keep its order from here on.
  app.groups = group_editions(app.editions);
  app.overview_lines = std::move(overview_lines);
  app.image_url = std::move(image_url);
  return app;
}

DeskApp desk_app_at_start_up() {
  std::string image_url = platform::env("DEFAULT_IMAGE_URL").value_or("");
  return make_desk_app(load_catalog(), snapshot_machine(), std::move(image_url));
}

void DeskApp::start() { check_for_update(); }

void DeskApp::select_edition(std::size_t index) {
  if (index >= editions.size()) return;
  selected_edition = index;
  selected_sku = editions[index].sku;
}

// selected_group is stored unchecked, so it is capped here: 7 with three groups reads group 2. An
// edition already in that group stays selected, and an empty group leaves the selection alone.
void DeskApp::keep_selection_in_shown_group() {
  if (!groups.members.empty()) {
    const auto& shown = groups.members[std::min(selected_group, groups.members.size() - 1)];
    if (std::find(shown.begin(), shown.end(), selected_edition) == shown.end() && !shown.empty())
      selected_edition = shown.front();
  }
  // Rewritten even when the index stayed, since pull_request uses the edition's own source only
  // while SKU and index agree.
  if (selected_edition < editions.size()) selected_sku = editions[selected_edition].sku;
}

PullRequest DeskApp::pull_request() const {
  int connections = kEngineConnections[std::min<std::size_t>(engine, 2)];
  // When index and SKU disagree, the SKU wins: the request carries the shared URL and no hash or
  // edition ID, as those would belong to another edition.
  if (selected_edition >= editions.size() || editions[selected_edition].sku != selected_sku)
    return PullRequest{selected_sku, image_url, connections};
  // The edition's own source, else the one every edition shares.
  const Edition& edition = editions[selected_edition];
  return PullRequest{selected_sku, edition.url.empty() ? image_url : edition.url, connections,
                     edition.sha256, edition.edition_id};
}

Sender<JobEvent> DeskApp::begin_flow(Flow kind, FlowStep first, const char* first_detail,
                                     std::vector<std::string> log_lines) {
  run_state = RunState::Running;
  flow = kind;
  step = first;
  detail = first_detail;
  // A FlowControl keeps its first answer for good, so a reused one would settle this flow's
  // question with the last flow's reply.
  flow_control = std::make_shared<FlowControl>();
  incomplete_backup.reset();
  for (auto& line : log_lines) run_log.push_back(std::move(line));
  auto [sender, receiver] = make_channel<JobEvent>(wake);
  job_events = std::move(receiver);  // an earlier flow's late events go nowhere
  // The move is required: a structured binding is not moved implicitly on return, and Sender
  // cannot be copied.
  return std::move(sender);
}

void DeskApp::install(std::size_t index) {
  select_edition(index);
  target = screen == Screen::Usb ? Target::Usb : Target::Disk;
  if (run_state == RunState::Running || index >= editions.size()) return;
  pending_install = PendingInstall{index, target};
}

void DeskApp::cancel_install() { pending_install.reset(); }

void DeskApp::confirm_install() {
  if (!pending_install) return;
  PendingInstall pending = *pending_install;
  pending_install.reset();
  if (run_state == RunState::Running) return;
  // The screen or selection may have changed since the question was put, so both come back from
  // the pending record before confirm_wipe and pull_request read them.
  target = pending.target;
  select_edition(pending.edition);
  std::string label = edition_label(editions[pending.edition]);
  std::vector<std::string> lines;
  if (target == Target::Usb) {
    lines.push_back(texts::kUsbLogPrefix + label + texts::kUsbLogSuffix);
  } else {
    std::string ticked;
    // Joins the labels of the ticked items: items 0 and 2 give label 0, the joiner, then label 2,
    // with no joiner in front.
    for (std::size_t i = 0; i < kBackupItems.size(); ++i) {
      if (!backup_items[i]) continue;
      if (!ticked.empty()) ticked += texts::kBackupJoin;
      ticked += kBackupItems[i].label;
    }
    lines.push_back(ticked.empty() ? std::string(texts::kNoBackup)
                                   : texts::kBackupPrefix + ticked + texts::kBackupSuffix);
    lines.push_back(texts::kInstallLogPrefix + label);
  }
  // The chosen edition is pulled first (at no cost when it is in place): what is staged is
  // what the user chose.
  InstallRequest request{pull_request(), confirm_wipe(), {}, pe};
  // On this computer the ticked items are backed up first; the USB mode erases nothing.
  for (std::size_t i = 0; target == Target::Disk && i < backup_items.size(); ++i) {
    if (backup_items[i]) request.backup.emplace_back(kBackupItems[i].name);
  }
  auto sender =
      begin_flow(Flow::Install, FlowStep::Pull, texts::kStartingInstall, std::move(lines));
  // Without workers the sender dies when this returns; the next start_frame then finds the channel
  // disconnected and fails the flow.
  if (workers != nullptr)
    workers->start_install_flow(std::move(sender), std::move(request), flow_control);
}

void DeskApp::download_only() {
  keep_selection_in_shown_group();
  if (run_state == RunState::Running || selected_edition >= editions.size()) return;
  std::string line =
      texts::kDownloadLogPrefix + edition_label(editions[selected_edition]) +
      texts::kDownloadLogEngine +
      texts::kEngineNames[std::min<std::size_t>(engine, texts::kEngineNames.size() - 1)];
  auto sender = begin_flow(Flow::Download, FlowStep::Pull, texts::kPullingImage, {std::move(line)});
  if (workers != nullptr)
    workers->start_image_pull(std::move(sender), pull_request(), flow_control);
}

// Does nothing unless a question is open, so a repeated click sends no second answer.
void DeskApp::go_on_without_skipped() {
  if (!incomplete_backup) return;
  incomplete_backup.reset();
  if (flow_control) flow_control->answer(true);
}

void DeskApp::cancel_after_incomplete_backup() {
  if (!incomplete_backup) return;
  incomplete_backup.reset();
  if (flow_control) flow_control->answer(false);
}

bool DeskApp::request_close() {
  if (run_state != RunState::Running) return true;
  close_asked = true;
  return false;
}

void DeskApp::confirm_close() {
  close_asked = false;
  // This also answers an open question no, so the worker does not stay blocked in wait_for_answer.
  if (flow_control) flow_control->stop();
  quit = true;
}

void DeskApp::keep_running() { close_asked = false; }

void DeskApp::back() {
  run_state = RunState::Idle;
  detail.clear();
}

void DeskApp::apply_event(JobEvent event) {
  if (auto* question = std::get_if<BackupIncompleteEvent>(&event)) {
    // The log line is built before the text is moved away below. run_state is left alone, since
    // the flow has only paused.
    run_log.push_back(texts::kBackupIncompleteLog + std::string("\n") +
                      quoted_block(question->text));
    incomplete_backup = std::move(question->text);
    return;
  }
  if (auto* step = std::get_if<StepEvent>(&event)) {
    run_state = RunState::Running;
    // A step beyond Finish is held there; "this->" is needed because the local step hides the
    // member.
    this->step = std::min(step->step, FlowStep::Finish);
    detail = step->text;
    run_log.push_back(std::move(step->text));
    return;
  }
  if (auto* done = std::get_if<DoneEvent>(&event)) {
    run_state = RunState::Done;
    // A download ends at its own step; the install's last step is PE's.
    step = flow == Flow::Download ? FlowStep::Pull : FlowStep::Finish;
    detail = done->text;
    run_log.push_back(std::move(done->text));
  } else {
    auto& failed = std::get<FailedEvent>(event);
    run_state = RunState::Failed;
    detail = failed.text;
    run_log.push_back(std::move(failed.text));
  }
  incomplete_backup.reset();
  job_events.reset();  // the flow is over: a late event of its worker goes nowhere
}

void DeskApp::show_screen(Screen shown) {
  screen = shown;
  if (shown == Screen::Reinstall) target = Target::Disk;
  if (shown == Screen::Usb) target = Target::Usb;
}

void DeskApp::select_group(std::size_t group) { selected_group = group; }

void DeskApp::show_tabs_from(std::size_t first) {
  // With five groups, 9 becomes 4. No groups is a case of its own because size() - 1 would wrap
  // round to a huge index.
  first_tab = groups.names.empty() ? 0 : std::min(first, groups.names.size() - 1);
}

void DeskApp::set_engine(unsigned index) { engine = std::min(index, 2u); }

void DeskApp::toggle_backup(std::size_t item) {
  if (item < backup_items.size()) backup_items[item] = !backup_items[item];
}

void DeskApp::check_for_update() {
  // A held receiver marks a check under way; start_frame drops it once the verdict is in.
  if (update_events) return;
  auto [sender, receiver] = make_channel<UpdateVerdict>(wake);
  update_events = std::move(receiver);
  if (workers != nullptr) workers->start_update_check(std::move(sender));
}

void DeskApp::start_frame(float seconds) {
  constexpr float kTurn = 6.2831855f;
  // Wrapped at one full turn (2π), so the phase stays small however long the client runs: 6.2
  // after a frame of 0.1 s becomes 6.44, kept as about 0.157.
  pulse_phase = std::fmod(pulse_phase + seconds * 2.4f, kTurn);
  if (update_events) {
    auto received = update_events->try_receive();
    if (received.status == ReceiveStatus::Message) {
      detail = received.message->detail;
      run_log.push_back(std::move(received.message->log_line));
      update_events.reset();
    }
  }
  // apply_event resets job_events on Done or Failed, so the condition is tested again after each
  // event. try_receive hands out queued messages before it reports Disconnected, so a Done sent
  // just before the worker ended still counts.
  while (job_events) {
    auto received = job_events->try_receive();
    if (received.status == ReceiveStatus::Empty) break;
    if (received.status == ReceiveStatus::Disconnected) {
      // The worker is gone without Done or Failed: the flow cannot end any other way.
      apply_event(FailedEvent{texts::kWorkerVanished});
      break;
    }
    apply_event(std::move(*received.message));
  }
}

}  // namespace desk
