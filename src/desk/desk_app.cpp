/*
 * Drives the client's window: it keeps what the user has chosen, starts background work and folds
 * the answers back into the state shown. Each job runs on a detached thread that owns the sending
 * end of a channel, and start_frame polls the receiving ends, so DeskApp's fields are changed
 * without a lock. Questions such as the disk list go through Asked, which runs one at a time and
 * notes a repeat. Long flows go through begin_flow, send JobEvents to apply_event and end with a
 * done or failed event. An install needs two steps, install and then confirm_install, with
 * can_confirm as the gate between them.
 */
#include "desk/desk_app.hpp"

#include <algorithm>
#include <cmath>
#include <thread>

#include "agent/client_contract.hpp"
#include "common/path_text.hpp"
#include "common/progress_text.hpp"
#include "common/text.hpp"
#include "desk/agent_run.hpp"
#include "desk/embedded_agent.hpp"
#include "desk/quoted_block.hpp"
#include "platform/platform.hpp"

namespace desk {

// The thread gets its own copy of locations_ and owns the sender, so it does not depend on this
// object once started. When the run ends the sender is destroyed, and that is how the window
// learns of a worker that went without a last word. `control` is shared with the window, which
// stops the flow or answers it through it.
void ThreadWorkers::start_install_flow(Sender<JobEvent> events, InstallRequest request,
                                       std::shared_ptr<FlowControl> control) {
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

// The lambda is mutable because the captured sender is moved on; a captured value is const
// otherwise.
void ThreadWorkers::start_update_check(Sender<UpdateVerdict> verdicts) {
  std::thread([verdicts = std::move(verdicts)]() mutable {
    check_for_update(std::move(verdicts));
  }).detach();
}

void ThreadWorkers::start_machine_snapshot(Sender<MachineReport> reports) {
  std::thread([reports = std::move(reports)]() mutable {
    reports.send(read_this_machine());
  }).detach();
}

void ThreadWorkers::start_install_check(Sender<InstallCheck> checks, CheckRequest request) {
  std::thread(run_install_check, std::move(checks), std::move(request), locations_,
              embedded_agent())
      .detach();
}

void ThreadWorkers::start_image_search(Sender<LocalImageList> found) {
  std::thread(run_image_search, std::move(found), locations_, embedded_agent()).detach();
}

void ThreadWorkers::start_image_choice(Sender<LocalImageList> chosen) {
  std::thread(run_image_choice, std::move(chosen), locations_, embedded_agent()).detach();
}

// The path is taken by value and moved into the thread, so the hash goes on with its own string
// even when the edition it came from is dropped from the list meanwhile.
void ThreadWorkers::start_file_hash(Sender<FileDigest> digests, std::string path) {
  std::thread([digests = std::move(digests), path = std::move(path)]() mutable {
    digests.send(hash_file(path));
  }).detach();
}

void ThreadWorkers::start_usb_list(Sender<UsbDiskList> lists) {
  std::thread(run_usb_list, std::move(lists), locations_, embedded_agent()).detach();
}

void ThreadWorkers::start_usb_write(Sender<JobEvent> events, UsbWriteRequest request,
                                    std::shared_ptr<FlowControl> control) {
  std::thread(run_usb_write_flow, std::move(events), std::move(request), locations_,
              embedded_agent(), std::move(control))
      .detach();
}

void ThreadWorkers::start_backup_list(Sender<BackupList> lists) {
  std::thread(run_backup_list, std::move(lists), locations_, embedded_agent()).detach();
}

void ThreadWorkers::start_restore(Sender<JobEvent> events, RestoreRun run,
                                  std::shared_ptr<FlowControl> control) {
  std::thread(run_restore_flow, std::move(events), std::move(run), locations_, embedded_agent(),
              std::move(control))
      .detach();
}

// Has no sender, so nothing tells the window how it went; dismiss_card hides the card without
// waiting.
void ThreadWorkers::dismiss_backup(std::string folder) {
  std::thread(run_backup_dismiss, std::move(folder), locations_, embedded_agent()).detach();
}

// The address is captured by copy, since the detached thread may outlive the string the caller's
// reference names.
void ThreadWorkers::open_page(const std::string& url) {
  std::thread([url] { (void)platform::open_web_page(url); }).detach();
}

// catalog_editions marks where the catalog's editions end. The images found on this computer are
// added behind that mark, and apply_local_images cuts back to it before adding a new set.
DeskApp make_desk_app(Catalog catalog, std::string image_url) {
  DeskApp app;
  app.editions = std::move(catalog.editions);
  app.catalog_editions = app.editions.size();
  app.pe = std::move(catalog.pe);
  app.groups = group_editions(app.editions);
  app.overview_lines = default_overview_lines();
  app.image_url = std::move(image_url);
  return app;
}

// An unset DEFAULT_IMAGE_URL becomes an empty string here, and `given` turns a blank one back into
// none when a request is made.
DeskApp desk_app_at_start_up() {
  std::string image_url = platform::env("DEFAULT_IMAGE_URL").value_or("");
  DeskApp app = make_desk_app(load_catalog(), std::move(image_url));
  app.can_browse = platform::can_ask_for_files();
  return app;
}

// Takes one Chinese full stop off the end of `first`, by its length in bytes, so that the joining
// text does not follow a sentence already closed. Text without one is joined as it is.
std::string join_sentences(std::string first, std::string_view second) {
  constexpr std::string_view kFullStop = "。";
  if (first.ends_with(kFullStop)) first.resize(first.size() - kFullStop.size());
  return first + texts::kReasonJoin + std::string(second);
}

// A chosen disk comes first. "None found" is said just for a list that was read and is empty; a
// list still awaited or one that failed asks the user to choose instead, as nothing is known of
// the disks then.
std::string usb_disk_line(const DeskApp& app) {
  const UsbDisk* disk = app.chosen_usb_disk();
  const std::optional<UsbDiskList>& listed = app.usb_disks.result;
  std::string line = disk ? texts::kWillWritePrefix + disk->label + texts::kWillWriteSuffix
                     : listed && !listed->failed && listed->disks.empty()
                         ? std::string(texts::kNoDisksFound)
                         : std::string(texts::kChooseDisk);
  // The missing PE source is added once the check has settled, so an answer about to be replaced
  // is not shown.
  const PlanCheck& check = app.plan_check;
  if (check.result && check.result->pe_problem && !check.running)
    line = join_sentences(std::move(line), texts::kFailedNoPe);
  return line;
}

// Picks the sentence shown to the user; the failure's own text goes to the run log in apply_event.
// There is no default branch, so a compiler can warn when a new kind is added without a sentence.
std::string failure_sentence(const FailedEvent& failure) {
  switch (failure.kind) {
    case ErrorKind::Network:
      return texts::kFailedNetwork;
    case ErrorKind::ServerRefused:
      return texts::kFailedServerRefused;
    case ErrorKind::ChecksumMismatch:
      return texts::kFailedChecksum;
    case ErrorKind::NoChecksum:
      return texts::kFailedNoChecksum;
    case ErrorKind::DiskFull:
      // Both the folder and the amount must be known, or the sentence would name an empty place or
      // ask for zero bytes.
      if (failure.shortage && !failure.shortage->folder.empty() && failure.shortage->needed > 0) {
        return texts::kFailedDiskFullAt + shown_text(failure.shortage->folder) +
               texts::kFailedDiskFullNeeds + format_byte_count(failure.shortage->needed) +
               texts::kFailedDiskFullEnd;
      }
      return texts::kFailedDiskFull;
    case ErrorKind::NoPeSource:
      return texts::kFailedNoPe;
    case ErrorKind::NoBackupDestination:
      return texts::kFailedNoBackupPlace;
    case ErrorKind::EditionMissing:
      return texts::kFailedEditionMissing;
    case ErrorKind::MachineUnfit:
      return texts::kFailedMachineUnfit;
    case ErrorKind::NotRestarted:
      return texts::kFailedNotRestarted;
    case ErrorKind::Crashed:
      return texts::kFailedCrashed;
    case ErrorKind::Stopped:
      return texts::kFailedStopped;
    case ErrorKind::Cancelled:
      return texts::kCancelledAfterBackup;
    case ErrorKind::CancelledStartTakenBack:
      return texts::kCancelledStartTakenBack;
    case ErrorKind::Unfinished:
      return texts::kFailedUnfinished;
    case ErrorKind::RestartTakenBack:
      return texts::kFailedRestartTakenBack;
    case ErrorKind::RestartAndStartTakenBack:
      return texts::kFailedRestartAndStartTakenBack;
    case ErrorKind::RestartNotTakenBack:
      return texts::kFailedRestartNotTakenBack;
    case ErrorKind::RestartLeftDryRun:
      return texts::kFailedRestartLeftDryRun;
    case ErrorKind::PartOfSplitImage:
      return texts::kFailedPartOfSplitImage;
    case ErrorKind::DiskTooSmall:
      return texts::kFailedDiskTooSmall;
    case ErrorKind::DiskChanged:
      return texts::kFailedDiskChanged;
    case ErrorKind::Unavailable:
    case ErrorKind::Conflict:
    case ErrorKind::Unspecified:
      break;
  }
  return texts::kFailedOther;
}

// Builds the line from left to right and returns as soon as the next part is unknown. With 400 of
// 1000 bytes done at 250 bytes a second, the time left is 600 / 250 = 2.4, rounded up to 3
// seconds, so a transfer with bytes to go does not show zero.
std::string progress_line(const StepProgress& progress) {
  // The wire name stays when the table has no entry for the step, so the line is not left without
  // one.
  std::string line(wire_name(progress.step));
  for (const auto& [step, name] : texts::kStepNames) {
    if (step == progress.step) line = name;
  }
  // Counted by driver, not in bytes: there is nothing to say beyond the step.
  if (progress.step == ProgressStep::AddingDrivers) return line + "…";
  line += "  " + format_byte_count(progress.done);
  if (progress.total) line += texts::kOf + format_byte_count(*progress.total);
  if (progress.finished) return line;
  if (!progress.bytes_per_second) return line;
  double rate = *progress.bytes_per_second;
  // Below one byte a second counts as stalled. This also keeps a rate of zero out of the division
  // below.
  if (rate < 1) return line + "  " + texts::kStalled;
  line += "  " + format_byte_count(static_cast<std::uint64_t>(rate)) + texts::kPerSecond;
  // A count at or past the total shows no time left; without the test the subtraction could go
  // below zero.
  if (progress.total && *progress.total > progress.done) {
    auto left = static_cast<long long>(std::ceil((*progress.total - progress.done) / rate));
    line += std::string("  ") + texts::kTimeLeft + format_duration(std::chrono::seconds(left));
  }
  return line;
}

EditionFit DeskApp::fit_of(std::size_t index) const {
  if (index >= editions.size()) return {};
  return desk::fit_of(editions[index], image_url, facts);
}

std::optional<std::size_t> DeskApp::recommended() const {
  return recommended_edition(editions, image_url, facts);
}

// Gives the agent's names for the ticked items in the order of kBackupItems. backup_items is
// matched to that table by position, so the two must keep the same order.
std::vector<std::string> DeskApp::ticked_backup() const {
  std::vector<std::string> items;
  for (std::size_t i = 0; i < kBackupItems.size(); ++i) {
    if (backup_items[i]) items.emplace_back(kBackupItems[i].name);
  }
  return items;
}

// Serves both to explain a refusal and as the last gate in confirm_install. An empty reason means
// there is nothing to say here: an answer is still awaited, or another line already tells why. The
// order decides which reason is shown when several hold, and the tests on pending_install must
// stay first because the later ones read through it.
bool DeskApp::can_confirm(std::string* why) const {
  auto refuse = [&](std::string reason) {
    if (why != nullptr) *why = std::move(reason);
    return false;
  };
  if (!pending_install) return refuse("");
  const std::optional<InstallCheck>& check = plan_check.result;
  if (plan_check.running || !check) return refuse("");
  if (check->failed) return refuse(texts::kCheckFailed + check->failed->text);
  if (check->pe_problem) return refuse(texts::kFailedNoPe);
  // The disk of a USB write still the one listed.
  if (pending_install->target == Target::Usb && (!pending_install->disk || !chosen_usb_disk() ||
                                                 *chosen_usb_disk() != *pending_install->disk))
    return refuse(texts::kChooseDisk);
  // A local image's size is known now; a download's is refused at its first answer.
  if (pending_install->target == Target::Usb &&
      editions[pending_install->edition].image_bytes > pending_install->disk->size) {
    // The image's size is rounded up and the disk's down, so a near miss does not read as two
    // equal sizes. A size of 0, meaning not known, does not get here.
    return refuse(texts::kUsbTooSmallPrefix +
                  format_maker_size(editions[pending_install->edition].image_bytes, Rounding::Up) +
                  texts::kUsbTooSmallMiddle +
                  format_maker_size(pending_install->disk->size, Rounding::Down) +
                  texts::kUsbTooSmallEnd);
  }
  // Only an install on this computer backs up, so a USB write is not held back by a missing backup
  // place. With nothing ticked, or once the user has chosen to go on without a backup, the place
  // does not matter either.
  bool backs_up = pending_install->target == Target::Disk && !ticked_backup().empty();
  if (backs_up && !check->backup_destination && !without_backup) {
    return refuse(check->backup_problem ? failure_sentence(*check->backup_problem)
                                        : std::string(texts::kFailedNoBackupPlace));
  }
  // A local image is installed once the user has its checksum to compare.
  if (is_local(pending_install->edition)) {
    // The path is compared because the last answer may be of a file chosen earlier, and its
    // checksum must not pass for this one's.
    const std::optional<FileDigest>& digest = local_digest.result;
    if (local_digest.running || !digest || digest->path != editions[pending_install->edition].file)
      return refuse("");
    if (!digest->problem.empty()) return refuse("");  // the checksum's line says why
  }
  return true;
}

// Sends off every question the window opens with, and the answers arrive through start_frame in
// whatever order they finish. Without workers each sender is destroyed unused, so the next frame
// finds the channel disconnected and takes the path for a lost worker instead of waiting for ever.
void DeskApp::start() {
  check_for_update();
  if (!machine_events) {
    auto [sender, receiver] = make_channel<MachineReport>(wake);
    machine_events = std::move(receiver);
    if (workers != nullptr) workers->start_machine_snapshot(std::move(sender));
  }
  refresh_check();
  if (auto sender = local_images.begin(wake); sender && workers != nullptr)
    workers->start_image_search(std::move(*sender));
  refresh_backups();
}

// The pointer is into the current list, so it must not be kept past the next apply_backups. Once
// the card has been answered it stays away, whatever a later list holds.
const FoundBackup* DeskApp::card_backup() const {
  if (backup_card_answered || !found_backups.result) return nullptr;
  auto offered = offered_backup(found_backups.result->backups);
  return offered ? &found_backups.result->backups[*offered] : nullptr;
}

const FoundBackup* DeskApp::restore_backup() const {
  if (!found_backups.result || chosen_backup >= found_backups.result->backups.size())
    return nullptr;
  return &found_backups.result->backups[chosen_backup];
}

// An item is restored when the backup holds it and the user has it ticked. With files and drivers
// ticked but just files in the backup, for instance, the run names files alone; with nothing in
// common there is no run. The last field is set when the backup is of another computer.
std::optional<RestoreRun> DeskApp::restore_run() const {
  const FoundBackup* backup = restore_backup();
  if (backup == nullptr || !backup->complete) return std::nullopt;
  RestoreRun run{backup->folder, {}, !backup->this_computer};
  auto held = restorable_items(*backup);
  for (std::size_t i = 0; i < held.size(); ++i) {
    if (held[i] && restore_items[i]) run.items.emplace_back(kBackupItems[i].name);
  }
  if (run.items.empty()) return std::nullopt;
  return run;
}

// While a list is being read, `begin` gives no sender and notes the repeat, and apply_backups then
// asks once more.
void DeskApp::refresh_backups() {
  auto sender = found_backups.begin(wake);
  if (sender && workers != nullptr) workers->start_backup_list(std::move(*sender));
}

// The card points into the backups vector, so its distance from the start is the index to choose.
// Showing the restore screen may ask for a new list; apply_backups finds the same folder again in
// it.
void DeskApp::restore_from_card() {
  const FoundBackup* card = card_backup();
  if (card == nullptr) return;
  chosen_backup = static_cast<std::size_t>(card - found_backups.result->backups.data());
  backup_card_answered = true;
  show_screen(Screen::Restore);
}

void DeskApp::dismiss_card() {
  const FoundBackup* card = card_backup();
  if (card == nullptr) return;
  if (workers != nullptr) workers->dismiss_backup(card->folder);
  backup_card_answered = true;
}

// The choice is frozen while a restore runs, so the screen keeps naming the backup being restored.
void DeskApp::choose_backup(std::size_t index) {
  if (run_state == RunState::Running && flow == Flow::Restore) return;
  if (!found_backups.result || index >= found_backups.result->backups.size()) return;
  chosen_backup = index;
}

void DeskApp::toggle_restore_item(std::size_t item) {
  if (item < restore_items.size()) restore_items[item] = !restore_items[item];
}

void DeskApp::ask_restore() {
  if (run_state == RunState::Running || !restore_run()) return;
  restore_asked = true;
}

void DeskApp::cancel_restore() { restore_asked = false; }

// The run is worked out anew, since the list or the ticks may have changed while the question was
// open; the restore is dropped if nothing is left to do or another flow has begun.
void DeskApp::confirm_restore() {
  if (!restore_asked) return;
  restore_asked = false;
  auto run = restore_run();
  if (run_state == RunState::Running || !run) return;
  restore_result.reset();
  // begin_flow comes before the worker starts because it creates the flow_control passed on, and
  // because its log line reads the folder before `run` is moved away.
  auto sender = begin_flow(Flow::Restore, Target::Disk, FlowStep::Pull, texts::kStartingRestore,
                           {texts::kStartingRestore + shown_text(run->folder)});
  if (workers != nullptr) workers->start_restore(std::move(sender), std::move(*run), flow_control);
}

// The folder is copied out before `take` replaces the list that restore_backup points into. With
// backup B chosen at index 1 and a new list holding just B, the choice moves to index 0; when the
// folder is gone, the offered backup is chosen, or else the first.
void DeskApp::apply_backups(BackupList list) {
  // The backup chosen stays chosen wherever the new list puts it.
  std::string chosen = restore_backup() ? restore_backup()->folder : "";
  bool again = found_backups.take(std::move(list));
  const std::vector<FoundBackup>& backups = found_backups.result->backups;
  auto same = std::find_if(backups.begin(), backups.end(),
                           [&](const FoundBackup& backup) { return backup.folder == chosen; });
  if (same != backups.end()) {
    chosen_backup = static_cast<std::size_t>(same - backups.begin());
  } else {
    chosen_backup = offered_backup(backups).value_or(0);
  }
  // Asked after `take`, which ends the running ask; before it, `begin` would merely note another
  // repeat.
  if (again) refresh_backups();
}

// Replaces the editions behind the catalog's own. With the 17 built-in ones, the local images
// begin at index 17 and every index from there on may change its meaning. So the selection is
// remembered by its sku and the open tab by its name, both copied before the list is cut, and
// looked up again afterwards.
void DeskApp::apply_local_images(LocalImageList list) {
  const std::string selected = selected_sku();
  const std::string shown_group =
      selected_group < groups.names.size() ? groups.names[selected_group] : std::string();
  editions.resize(catalog_editions);
  for (Edition& edition : local_editions(list)) editions.push_back(std::move(edition));
  local_images.result = std::move(list);  // what 浏览… adds to
  groups = group_editions(editions);
  for (std::size_t i = 0; i < editions.size(); ++i) {
    if (editions[i].sku == selected && !selected.empty()) selected_edition = i;
  }
  if (selected_edition >= editions.size()) selected_edition = 0;
  auto group = std::find(groups.names.begin(), groups.names.end(), shown_group);
  // When the tab that was open is gone, the tab of the selected edition is opened instead.
  selected_group = group != groups.names.end()
                       ? static_cast<std::size_t>(group - groups.names.begin())
                       : groups.group_of(selected_edition);
  // Where nothing shown could be had (no download configured), the image found is what the
  // user came with: it is shown selected.
  Verdict shown = fit_of(selected_edition).verdict;
  // The selection moves just when the recommended edition is itself a local image; a recommended
  // download leaves it where it is.
  if (shown == Verdict::NoSource || shown == Verdict::Unusable) {
    if (auto recommended_now = recommended(); recommended_now && is_local(*recommended_now)) {
      selected_edition = *recommended_now;
      selected_group = groups.group_of(selected_edition);
      first_tab = selected_group;
    }
  }
  show_tabs_from(first_tab);
}

// A second click while the dialog is open starts nothing: `begin` gives no sender, and start_frame
// ignores the repeat it noted.
void DeskApp::browse() {
  if (run_state == RunState::Running || !can_browse) return;
  if (auto sender = chosen_image.begin(wake); sender && workers != nullptr)
    workers->start_image_choice(std::move(*sender));
}

// Files already known by the same path are replaced rather than listed twice. The first chosen
// file's path is kept so that its first edition can be found and selected once the list has been
// rebuilt.
void DeskApp::add_chosen_image(LocalImageList chosen) {
  if (chosen.files.empty()) return;  // cancelled
  LocalImageList all = local_images.result.value_or(LocalImageList{});
  for (LocalImageFile& file : chosen.files) {
    std::erase_if(all.files, [&](const LocalImageFile& known) { return known.path == file.path; });
    all.files.push_back(file);
  }
  const std::string path = path_text(chosen.files.front().path);
  apply_local_images(std::move(all));
  // Starts behind the catalog's editions, where the local ones were just added.
  for (std::size_t i = catalog_editions; i < editions.size(); ++i) {
    if (editions[i].file != path) continue;
    selected_edition = i;
    selected_group = groups.group_of(i);
    first_tab = selected_group;
    show_tabs_from(first_tab);
    break;
  }
}

// Follows up when the user went on to another image during a hash. If A is being hashed when an
// install of B is asked for, B's hash is only noted; A's answer lands here and starts B's. If no
// local install is pending any more, nothing is started.
void DeskApp::apply_digest(FileDigest digest) {
  if (local_digest.take(std::move(digest)) && pending_install &&
      is_local(pending_install->edition) && workers != nullptr) {
    if (auto sender = local_digest.begin(wake))
      workers->start_file_hash(std::move(*sender), editions[pending_install->edition].file);
  }
}

// user_chose keeps a machine report that comes later from moving the selection to the recommended
// edition.
void DeskApp::select_edition(std::size_t index) {
  if (index >= editions.size()) return;
  selected_edition = index;
  user_chose = true;
}

// Moves the selection to the first card of the open tab unless it is already on that tab, so a
// button cannot act on a card the user does not see.
void DeskApp::keep_selection_in_shown_group() {
  if (!groups.members.empty()) {
    const auto& shown = groups.members[std::min(selected_group, groups.members.size() - 1)];
    if (std::find(shown.begin(), shown.end(), selected_edition) == shown.end() && !shown.empty())
      selected_edition = shown.front();
  }
}

namespace {

// A catalog's field as a request takes it: none when it is blank.
std::optional<std::string> given(const std::string& text) {
  // Only the test ignores the white space; text that is not blank is passed on untrimmed.
  if (trim_unicode_space(text).empty()) return std::nullopt;
  return text;
}

}  // namespace

// Describes the selected edition, not the pending one, so confirm_install must select before
// calling it. An edition's own address overrides the shared one, while a local file drops the
// address altogether.
PullRequest DeskApp::pull_request() const {
  PullRequest pull;
  pull.sku = selected_sku();
  pull.connections = kEngineConnections[std::min<std::size_t>(engine, 2)];
  pull.url = given(image_url);
  if (selected_edition >= editions.size()) return pull;
  // The edition's own source, else the one every edition shares.
  const Edition& edition = editions[selected_edition];
  pull.edition_id = given(edition.edition_id);
  if (!edition.file.empty()) {
    // The user's own file, as hashed for them to compare: another file now is refused.
    pull.url.reset();
    // A local file uses the first engine's number of connections whatever the user picked. Its
    // checksum is filled in when the last hash was of this same path and succeeded.
    pull.file = edition.file;
    pull.connections = kEngineConnections[0];
    if (local_digest.result && local_digest.result->path == edition.file &&
        !local_digest.result->sha256.empty())
      pull.sha256 = local_digest.result->sha256;
    return pull;
  }
  if (auto own = given(edition.url)) pull.url = own;
  pull.sha256 = given(edition.sha256);
  return pull;
}

// `index` must be within the list, as the label is read from it; both callers test that first.
bool DeskApp::has_source(std::size_t index) {
  if (fit_of(index).verdict != Verdict::NoSource) return true;
  // Nothing runs that could only write a placeholder: the user is told what to set.
  detail = texts::kNoSource;
  run_log.push_back(edition_label(editions[index]) + texts::kReasonSeparator + texts::kNoSource);
  return false;
}

// Every change of state or step passes here. The progress reading is dropped because it belonged
// to the step being left.
void DeskApp::move_to(RunState state, FlowStep at, std::string shown) {
  run_state = state;
  step = std::min(at, FlowStep::Finish);
  detail = std::move(shown);
  progress.reset();
}

// Prepares the state for a new flow and returns the sender for its worker. The edition must be
// selected beforehand, since flow_local is read from the selection.
Sender<JobEvent> DeskApp::begin_flow(Flow kind, Target for_target, FlowStep first,
                                     const char* first_detail, std::vector<std::string> log_lines) {
  flow = kind;
  flow_target = for_target;
  flow_local = is_local(selected_edition);
  move_to(RunState::Running, first, first_detail);
  failure.reset();
  // A fresh control for each flow, so a stop or an answer given to an earlier one does not reach
  // this one. Callers hand it to the worker and so must read flow_control after this call.
  flow_control = std::make_shared<FlowControl>();
  incomplete_backup.reset();
  for (auto& line : log_lines) run_log.push_back(std::move(line));
  auto [sender, receiver] = make_channel<JobEvent>(wake);
  job_events = std::move(receiver);  // an earlier flow's late events go nowhere
  // The explicit move is needed: a structured binding is not moved on return by itself, and a
  // Sender cannot be copied.
  return std::move(sender);
}

// Looks the id up in the current list each time, so a disk that has gone gives null even while its
// id is still remembered. The pointer holds until the list is replaced.
const UsbDisk* DeskApp::chosen_usb_disk() const {
  if (!chosen_disk || !usb_disks.result) return nullptr;
  for (const UsbDisk& disk : usb_disks.result->disks) {
    if (disk.id == *chosen_disk) return &disk;
  }
  return nullptr;
}

// Opens the question and starts nothing that writes; confirm_install does that. The click selects
// the edition in any case, even when the install is then turned down.
void DeskApp::install(std::size_t index) {
  select_edition(index);
  // A running flow keeps its target: a click meanwhile only selects.
  if (run_state == RunState::Running || index >= editions.size()) return;
  const Target for_target = target();
  // A USB disk is written only once the user has chosen which.
  const UsbDisk* disk = chosen_usb_disk();
  if (for_target == Target::Usb && disk == nullptr) return;
  // The edition's fit is this computer's: a USB disk starts another.
  if (!has_source(index) ||
      (for_target == Target::Disk && fit_of(index).verdict == Verdict::Refused))
    return;
  pending_install = PendingInstall{index, for_target};
  // The disk is copied whole, not just its id, so that can_confirm can notice when the disk listed
  // under that id is no longer the same.
  if (disk != nullptr) pending_install->disk = *disk;
  // Going on without a backup is agreed to for one install; the next one starts with the backup
  // wanted again.
  without_backup = false;
  if (is_local(index) &&
      (!local_digest.result || local_digest.result->path != editions[index].file)) {
    if (auto sender = local_digest.begin(wake); sender && workers != nullptr)
      workers->start_file_hash(std::move(*sender), editions[index].file);
  }
  // What the install will meet is asked anew: a disk may have come or gone since.
  refresh_check();
}

void DeskApp::cancel_install() { pending_install.reset(); }

// can_confirm is asked again here, so nothing starts on an answer that has changed since the
// button was drawn. It also vouches for what is read below without a test: the disk of a USB write
// and the checksum of a local image.
void DeskApp::confirm_install() {
  if (!pending_install || !can_confirm()) return;
  PendingInstall pending = *pending_install;
  pending_install.reset();
  if (run_state == RunState::Running) return;
  // Must come before pull_request and begin_flow, which both read the selection; the user may have
  // clicked another card since asking.
  select_edition(pending.edition);
  std::string label = edition_label(editions[pending.edition]);
  std::vector<std::string> local_lines;
  if (is_local(pending.edition)) {
    local_lines.push_back(texts::kLocalLogPrefix + editions[pending.edition].file);
    local_lines.push_back(texts::kLocalUnverifiedLog + local_digest.result->sha256);
  }
  if (pending.target == Target::Usb) {
    std::string line = texts::kUsbLogPrefix + label + texts::kUsbLogDisk + pending.disk->label +
                       texts::kUsbLogSuffix;
    UsbWriteRequest request{pull_request(), *pending.disk, pe};
    // Tells the pull how much room the disk has, since the size of a download is not known yet
    // when the user confirms.
    request.pull.fit_in = pending.disk->size;
    local_lines.push_back(std::move(line));
    auto sender = begin_flow(Flow::UsbWrite, Target::Usb, FlowStep::Pull, texts::kStartingInstall,
                             std::move(local_lines));
    if (workers != nullptr)
      workers->start_usb_write(std::move(sender), std::move(request), flow_control);
    return;
  }
  std::vector<std::string> items = !without_backup ? ticked_backup() : std::vector<std::string>();
  std::vector<std::string> lines = std::move(local_lines);
  {
    // Lists the labels of the ticked boxes for the log. When the user goes on without a backup
    // `items` is empty, so the loop does not run and the log says there is no backup even though
    // boxes are still ticked.
    std::string ticked;
    for (std::size_t i = 0; i < kBackupItems.size() && !items.empty(); ++i) {
      if (!backup_items[i]) continue;
      if (!ticked.empty()) ticked += texts::kBackupJoin;
      ticked += kBackupItems[i].label;
    }
    lines.push_back(ticked.empty() ? std::string(texts::kNoBackup)
                                   : texts::kBackupPrefix + ticked + texts::kBackupSuffix);
    lines.push_back(texts::kInstallLogPrefix + label);
  }
  // The chosen edition is pulled first (at no cost when it is in place): what is staged is
  // what the user chose. The ticked items are backed up first.
  // Only this computer's disk is wiped: with "--confirm-wipe".
  InstallRequest request{pull_request(), true, std::move(items), pe};
  auto sender = begin_flow(Flow::Install, Target::Disk, FlowStep::Pull, texts::kStartingInstall,
                           std::move(lines));
  if (workers != nullptr)
    workers->start_install_flow(std::move(sender), std::move(request), flow_control);
}

// The selection is brought onto the open tab first, so what is fetched is a card the user can see.
// Nothing is wiped or written to a stick, so there is no question to confirm.
void DeskApp::download_only() {
  keep_selection_in_shown_group();
  if (run_state == RunState::Running || selected_edition >= editions.size()) return;
  if (!has_source(selected_edition)) return;
  std::string line =
      texts::kDownloadLogPrefix + edition_label(editions[selected_edition]) +
      texts::kDownloadLogEngine +
      texts::kEngineNames[std::min<std::size_t>(engine, texts::kEngineNames.size() - 1)];
  auto sender =
      begin_flow(Flow::Download, target(), FlowStep::Pull, texts::kPullingImage, {std::move(line)});
  if (workers != nullptr)
    workers->start_image_pull(std::move(sender), pull_request(), flow_control);
}

// The ticked items go with the question, so every change to them has to ask again. can_confirm
// refuses while the answer is awaited.
void DeskApp::refresh_check() {
  auto sender = plan_check.begin(wake);
  if (sender && workers != nullptr)
    workers->start_install_check(std::move(*sender), {ticked_backup(), pe});
}

void DeskApp::refresh_disks() {
  auto sender = usb_disks.begin(wake);
  if (sender && workers != nullptr) workers->start_usb_list(std::move(*sender));
}

// The id is kept without looking it up; one that is not listed counts as no choice, because
// chosen_usb_disk finds nothing for it.
void DeskApp::choose_disk(const std::string& id) {
  if (run_state == RunState::Running) return;
  chosen_disk = id;
}

void DeskApp::apply_disks(UsbDiskList list) {
  bool again = usb_disks.take(std::move(list));
  // A disk taken out is no longer chosen: nothing else is chosen in its place.
  if (!chosen_usb_disk()) chosen_disk.reset();
  if (again) refresh_disks();
}

void DeskApp::set_without_backup(bool chosen) { without_backup = chosen; }

void DeskApp::apply_check(InstallCheck check) {
  // The boxes changed while it ran: its answer is of the ones ticked before.
  if (plan_check.take(std::move(check))) refresh_check();
}

// The question is cleared before the answer is given, so a second click finds none and the flow is
// answered once.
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

// Passes the wish on and leaves the state as it is: the window shows the flow as running until its
// last event says how it ended.
void DeskApp::stop_flow() {
  if (run_state == RunState::Running && flow_control) flow_control->stop();
}

// True lets the window close at once. During a flow it is false and the user is asked instead, or,
// once they have agreed, the window goes on waiting.
bool DeskApp::request_close() {
  if (run_state != RunState::Running) return true;
  // Already closing: the flow's last word closes the window.
  if (!closing) close_asked = true;
  return false;
}

// The flow may have ended while the question stood open, and then there is nothing to wait for.
void DeskApp::confirm_close() {
  close_asked = false;
  if (run_state != RunState::Running || !flow_control) {
    quit = true;
    return;
  }
  // The window closes once the flow has ended: stopped at its restart, the install still
  // takes the restart and the wipe back.
  flow_control->stop();
  closing = true;
}

void DeskApp::keep_running() { close_asked = false; }

// Returns to the idle view and keeps the step and the run log, so the record of the last flow can
// still be read.
void DeskApp::back() {
  move_to(RunState::Idle, step, "");
  failure.reset();
}

// A question, a progress reading or a new step returns early and the flow goes on. What passes
// those three is the flow's last word, done or failed, and runs the closing steps at the end.
void DeskApp::apply_event(JobEvent event) {
  if (auto* question = std::get_if<BackupIncompleteEvent>(&event)) {
    run_log.push_back(texts::kBackupIncompleteLog + std::string("\n") +
                      quoted_block(question->text));
    incomplete_backup = std::move(question->text);
    return;
  }
  if (auto* reading = std::get_if<ProgressEvent>(&event)) {
    progress = std::move(reading->progress);
    return;
  }
  if (auto* step = std::get_if<StepEvent>(&event)) {
    // The detail is the step's first line; a block beneath it (what a backup left out) is the
    // run log's.
    move_to(RunState::Running, step->step, step->text.substr(0, step->text.find('\n')));
    run_log.push_back(std::move(step->text));
    return;
  }
  if (flow == Flow::UsbWrite) refresh_disks();   // what the stick is called now, or gone
  if (flow == Flow::Restore) refresh_backups();  // the one restored is settled now
  if (auto* done = std::get_if<DoneEvent>(&event); done && flow == Flow::Restore) {
    restore_result = std::move(done->restore);
    // A copy, because the sentence is needed again for the detail, while the log entry grows a
    // line for each restored item.
    std::string entry = done->text;
    if (restore_result) {
      for (const std::string& line : restore_result_lines(*restore_result)) entry += "\n" + line;
    }
    move_to(RunState::Done, FlowStep::Pull, done->text);
    run_log.push_back(std::move(entry));
  } else if (done) {
    // A download is done with its own step; an install with the restart scheduled; a USB write
    // with all of them.
    move_to(RunState::Done,
            flow == Flow::Download   ? FlowStep::Pull
            : flow == Flow::UsbWrite ? FlowStep::Finish
                                     : FlowStep::Restart,
            done->text);
    run_log.push_back(std::move(done->text));
  } else {
    auto& failed = std::get<FailedEvent>(event);
    // These kinds follow from the user stopping or cancelling, so they show as stopped and not as
    // failed.
    bool stopped =
        failed.kind == ErrorKind::Stopped || failed.kind == ErrorKind::RestartTakenBack ||
        failed.kind == ErrorKind::RestartAndStartTakenBack || failed.kind == ErrorKind::Cancelled ||
        failed.kind == ErrorKind::CancelledStartTakenBack;
    // A stopped restore keeps what it put back; the next one goes on from there.
    move_to(stopped ? RunState::Stopped : RunState::Failed, step,
            stopped && flow == Flow::Restore ? std::string(texts::kRestoreStopped)
                                             : failure_sentence(failed));
    // Relies on move_to having just set `detail`: the entry pairs the sentence the user saw with
    // the failure's own text. `failed` is moved away after this line, so it must be read before.
    run_log.push_back(detail + "\n" + failed.text);
    failure = std::move(failed);
  }
  // A question left unanswered goes with its flow, as nobody waits for the answer any more.
  incomplete_backup.reset();
  job_events.reset();  // the flow is over: a late event of its worker goes nowhere
  if (closing) quit = true;
}

// The facts are stored before the recommendation is asked for, since recommended() judges the
// editions by them.
void DeskApp::apply_machine_report(MachineReport report) {
  overview_lines = std::move(report.overview_lines);
  overview_read = true;
  facts = report.facts;
  // Until the user chooses, the window shows the edition it recommends for this computer, on
  // its tab; once they have, their choice stays (an edition this computer cannot run says why).
  if (!user_chose) {
    if (auto best = recommended()) {
      selected_edition = *best;
      selected_group = groups.group_of(*best);
    }
  }
}

// The lists are not read anew during a flow; apply_event does so when a USB write or a restore
// ends.
void DeskApp::show_screen(Screen shown) {
  screen = shown;
  if (shown == Screen::Usb && run_state != RunState::Running) refresh_disks();
  if (shown == Screen::Restore && run_state != RunState::Running) refresh_backups();
}

// Opening a tab counts as a choice, so a machine report arriving later does not switch the tab
// back.
void DeskApp::select_group(std::size_t group) {
  if (group >= groups.members.size()) return;
  selected_group = group;
  user_chose = true;
  // The card shown selected is the one the buttons act on.
  keep_selection_in_shown_group();
}

// Clamped to the last group, as the number of tabs changes with the images found: with 4 groups, 9
// becomes 3.
void DeskApp::show_tabs_from(std::size_t first) {
  first_tab = groups.names.empty() ? 0 : std::min(first, groups.names.size() - 1);
}

// There are three engines, 0 to 2, and a larger index takes the last.
void DeskApp::set_engine(unsigned index) { engine = std::min(index, 2u); }

void DeskApp::toggle_backup(std::size_t item) {
  if (item >= backup_items.size()) return;
  backup_items[item] = !backup_items[item];
  refresh_check();  // the room needed changed
}

// One check at a time: a second call does nothing until start_frame has taken the verdict or seen
// the worker go, and then a new check may be asked for.
void DeskApp::check_for_update() {
  if (update_events) return;
  auto [sender, receiver] = make_channel<UpdateVerdict>(wake);
  update_events = std::move(receiver);
  if (workers != nullptr) workers->start_update_check(std::move(sender));
}

void DeskApp::open_update_page() {
  if (update_notice && !update_notice->page.empty() && workers != nullptr)
    workers->open_page(update_notice->page);
}

// Takes in whatever the workers have sent and returns without waiting for them. Each one-shot
// answer closes its channel once read, and a worker that vanished is turned into an answer too, so
// no part of the window waits for ever.
void DeskApp::start_frame(float seconds) {
  constexpr float kTurn = 6.2831855f;
  // The phase grows by 2.4 radians a second, one turn in about 2.6 seconds. It is wrapped so that
  // a window open for hours does not lose the small steps to the rounding of a large float.
  pulse_phase = std::fmod(pulse_phase + seconds * 2.4f, kTurn);
  if (update_events) {
    auto received = update_events->try_receive();
    if (received.status == ReceiveStatus::Message) {
      detail = received.message->detail;
      // A check asked again that says the same as the last line says nothing new.
      if (run_log.empty() || run_log.back() != received.message->log_line)
        run_log.push_back(received.message->log_line);
      // Moves the verdict away, so the detail and the log line are read from it first.
      if (!received.message->new_version.empty()) update_notice = std::move(*received.message);
      update_events.reset();
    } else if (received.status == ReceiveStatus::Disconnected) {
      update_events.reset();
    }
  }
  if (machine_events) {
    auto received = machine_events->try_receive();
    if (received.status == ReceiveStatus::Message) {
      apply_machine_report(std::move(*received.message));
      machine_events.reset();
    } else if (received.status == ReceiveStatus::Disconnected) {
      // The worker is gone without its report: the overview says the facts are unread.
      overview_read = true;
      machine_events.reset();
    }
  }
  // The function passed in runs just when the worker ended without an answer; its failed check
  // makes can_confirm refuse with a reason.
  auto check = plan_check.arrived([] {
    InstallCheck lost;
    lost.failed = FailedEvent{texts::kCheckGaveNothing};
    return lost;
  });
  if (check) apply_check(std::move(*check));
  auto list = usb_disks.arrived([] {
    return UsbDiskList{{}, FailedEvent{texts::kDiskListGaveNothing}};
  });
  if (list) apply_disks(std::move(*list));
  if (auto found = local_images.arrived([] { return LocalImageList{}; })) {
    // `take` ends the ask so that a later one can begin. The empty list it stores is replaced at
    // once by apply_local_images.
    local_images.take(LocalImageList{});
    apply_local_images(std::move(*found));
  }
  if (auto chosen = chosen_image.arrived([] { return LocalImageList{}; })) {
    chosen_image.take(LocalImageList{});
    add_chosen_image(std::move(*chosen));
  }
  // The answer made for a lost worker names the pending file, so that can_confirm takes it as that
  // file's and the problem is shown rather than a wait without end.
  if (auto digest = local_digest.arrived([this] {
        bool local = pending_install && is_local(pending_install->edition);
        return FileDigest{local ? editions[pending_install->edition].file : "", "",
                          texts::kWorkerVanished};
      }))
    apply_digest(std::move(*digest));
  if (auto backups = found_backups.arrived([] {
        return BackupList{{}, FailedEvent{texts::kWorkerVanished}};
      }))
    apply_backups(std::move(*backups));
  // Takes every event waiting, not one a frame, so the steps do not lag behind the worker. Queued
  // messages are delivered before the disconnect, so a flow that sent its last word and then
  // exited ends by that word. Handling it resets job_events, which ends the loop.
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
