#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "agent/client_contract.hpp"
#include "agent/command_requests.hpp"
#include "common/error.hpp"
#include "desk/carried_agent.hpp"
#include "desk/catalog.hpp"
#include "desk/channel.hpp"
#include "desk/local_images.hpp"
#include "desk/flow_control.hpp"

// The client's flows, each a worker routine that runs the agent and reports in events.
namespace desk {

struct StepEvent {
  FlowStep step;
  std::string text;
  bool operator==(const StepEvent&) const = default;
};
// Where the step's long work stands: the agent's own reading, a few times a second.
struct ProgressEvent {
  StepProgress progress;
  bool operator==(const ProgressEvent&) const = default;
};
struct DoneEvent {
  std::string text;
  std::optional<RestoreReport> restore;  // a restore's, for its result
  bool operator==(const DoneEvent&) const = default;
};
// What failed, in the agent's words (`text`), and what kind of failure it was, for the
// sentence the window puts above it.
struct FailedEvent {
  std::string text;
  ErrorKind kind = ErrorKind::Unspecified;
  std::optional<Shortage> shortage;
  bool operator==(const FailedEvent&) const = default;
};
// The backup before a wipe left out what `text` lists, a line each: the flow waits for the
// user to say whether to go on (FlowControl::answer).
struct BackupIncompleteEvent {
  std::string text;
  bool operator==(const BackupIncompleteEvent&) const = default;
};
using JobEvent =
    std::variant<StepEvent, ProgressEvent, DoneEvent, FailedEvent, BackupIncompleteEvent>;

// What a download asks the agent for: its own PullRequest (agent/command_requests.hpp).
using ::PullRequest;

// What an install asks for: the pull of the chosen edition, then prepare (with a backup of the
// named items first, when there are any) and install. A backup that had to leave something out
// is shown to the user, who says whether the disk may be erased all the same.
struct InstallRequest {
  PullRequest pull;
  bool confirm_wipe = false;
  std::vector<std::string> backup;  // the agent's item names: "desktop", "documents", ...
  std::optional<PeSource> pe;       // the catalog's PE bundle, which prepare stages
  bool operator==(const InstallRequest&) const = default;
};

// What the install will meet, asked of the agent before the user confirms: where the backup of
// the ticked items would go, and whether there is a PE bundle to stage.
struct CheckRequest {
  std::vector<std::string> backup;
  std::optional<PeSource> pe;
  bool operator==(const CheckRequest&) const = default;
};
struct InstallCheck {
  // The backup's place and room, when items are ticked and a place was found; else why not.
  std::optional<std::string> backup_destination;
  std::uint64_t backup_needed = 0, backup_free = 0;
  std::optional<FailedEvent> backup_problem;
  std::optional<FailedEvent> pe_problem;
  // The check itself could not be made (the agent did not run).
  std::optional<FailedEvent> failed;
  bool operator==(const InstallCheck&) const = default;
};

// A disk the agent offers to write (usb list): what the user chooses among, and what the write
// names so that only that disk can be erased.
struct UsbDisk {
  std::string id;
  std::string label;  // "SanDisk Ultra 29.8 GB"
  std::uint64_t size = 0;
  std::string serial;
  bool operator==(const UsbDisk&) const = default;
};
struct UsbDiskList {
  std::vector<UsbDisk> disks;
  std::optional<FailedEvent> failed;  // the list could not be made
  bool operator==(const UsbDiskList&) const = default;
};

// What writing a USB disk asks: the pull of the chosen edition, then the write of that disk,
// with the catalog's PE bundle.
struct UsbWriteRequest {
  PullRequest pull;
  UsbDisk disk;
  std::optional<PeSource> pe;
  bool operator==(const UsbWriteRequest&) const = default;
};

// Runs the agent with `args` for an answer only (a list, a check): nothing stops it.
Result<Json> run_unstopped(const AgentLocations& locations, std::string_view carried,
                           const std::vector<std::string>& args, const std::string& what);

// A failed run of the agent as the window is told of it.
FailedEvent failed_event(const Error& error);

// The agent's arguments for prepare: only real files ("--production"), the PE bundle's source
// when there is one, the backup's items when there are any.
std::vector<std::string> prepare_arguments(const InstallRequest& request);

// The agent's arguments for the check: prepare's, asking only what it would do.
std::vector<std::string> check_arguments(const CheckRequest& request);

// What the check's report says.
InstallCheck install_check_from(const Json& report);

// The agent's arguments for the write: the disk by id, size and serial, the PE bundle's source.
std::vector<std::string> usb_write_arguments(const UsbWriteRequest& request);

// The disks a list's report offers (read leniently: an entry without an id or a size is none).
UsbDiskList usb_disks_from(const Json& report);

// What a write's report says it did, for the user: the disk, the files and bytes, how to boot.
std::string usb_written_text(const Json& report, const UsbDisk& disk);

// Worker routines: each runs on a thread of its own, owns only its sender and copies of its
// inputs, shares `control` with the window (which may stop its agent, or answer its question),
// and sends its last event as exactly one Done or Failed (the check: exactly one InstallCheck).
void run_install_flow(Sender<JobEvent> events, InstallRequest request, AgentLocations locations,
                      std::string_view carried, std::shared_ptr<FlowControl> control);
// Finds the Windows images on this computer (local_images.hpp) and has the agent read each.
void run_image_search(Sender<LocalImageList> found, AgentLocations locations,
                      std::string_view carried);
// Asks the user for an image file (浏览…) and has the agent read it; an empty list when they
// cancel.
void run_image_choice(Sender<LocalImageList> chosen, AgentLocations locations,
                      std::string_view carried);

void run_image_pull(Sender<JobEvent> events, PullRequest request, AgentLocations locations,
                    std::string_view carried, std::shared_ptr<FlowControl> control);
void run_install_check(Sender<InstallCheck> checks, CheckRequest request, AgentLocations locations,
                       std::string_view carried);
void run_usb_list(Sender<UsbDiskList> lists, AgentLocations locations, std::string_view carried);
void run_usb_write_flow(Sender<JobEvent> events, UsbWriteRequest request, AgentLocations locations,
                        std::string_view carried, std::shared_ptr<FlowControl> control);

}  // namespace desk
