// flow_probe install|install-usb|pull BESIDE_CLIENT [URL]   (the PE bundle: FLOW_PROBE_PE_URL)
// flow_probe catalog|overview
// flow_probe hold PATH
// The client's worker routines in a Windows program, for the tests under Wine: runs the install
// flow or the image pull of the default edition with the agent the client carries (or the bytes
// of the file FLOW_PROBE_CARRIED names), the place beside the client given (and the client's own
// private folder), and prints each event on a line of its own: "Step N text", "Done text",
// "Failed text" (with " [kind]" when it has one) or "Question text" (answered yes); where a
// step stands is not printed, as its pace is the machine's. "catalog" prints the number of editions
// the client would offer and the first one's SKU; "overview" the lines of the machine snapshot.
// "hold" keeps PATH open, shared with no one (a file in use), from when PATH.held appears until
// PATH.release does (at most a minute).
#include <windows.h>
// windows.h first.
#include <string>
#include <variant>

#include "common/path_text.hpp"
#include "desk/agent_run.hpp"
#include "desk/carried_agent.hpp"
#include "desk/catalog.hpp"
#include "desk/embedded_agent.hpp"
#include "desk/flows.hpp"
#include "desk/machine_overview.hpp"
#include "platform/platform.hpp"

int main(int argc, char** argv) {
  auto args = platform::arguments(argc, argv);
  if (args.size() == 2 && args[1] == "catalog") {
    auto editions = desk::load_catalog().editions;
    platform::write_stdout(std::to_string(editions.size()) + " " +
                           (editions.empty() ? "" : editions.front().sku) + "\n");
    return 0;
  }
  if (args.size() == 3 && args[1] == "hold") {
    std::wstring path = utf8_path(args[2]).wstring();
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 1;
    platform::write_file_atomic(utf8_path(args[2] + ".held"), "");
    for (int i = 0;
         i < 600 && GetFileAttributesW((path + L".release").c_str()) == INVALID_FILE_ATTRIBUTES;
         ++i)
      Sleep(100);
    CloseHandle(file);
    return 0;
  }
  if (args.size() == 2 && args[1] == "overview") {
    for (const auto& line : desk::snapshot_machine()) platform::write_stdout(line + "\n");
    return 0;
  }
  if (args.size() < 3) {
    platform::write_stderr("usage: flow_probe install|install-usb|pull BESIDE_CLIENT [URL]\n");
    return 2;
  }
  desk::AgentLocations locations{utf8_path(args[2]), desk::agent_locations().private_dir};
  PullRequest pull{"win11-pro-x64",
                   args.size() > 3 ? std::optional<std::string>(args[3]) : std::nullopt};
  std::string carried(desk::embedded_agent());
  if (auto stand_in = platform::env("FLOW_PROBE_CARRIED")) {
    auto bytes = platform::read_file(utf8_path(*stand_in));
    if (!bytes) return 2;
    carried = std::move(*bytes);
  }
  auto control = std::make_shared<desk::FlowControl>();
  control->answer(true);
  auto [sender, receiver] = desk::make_channel<desk::JobEvent>();
  if (args[1] == "pull") {
    desk::run_image_pull(std::move(sender), pull, locations, carried, control);
  } else {
    std::optional<desk::PeSource> pe;
    if (auto url = platform::env("FLOW_PROBE_PE_URL")) pe = desk::PeSource{*url, ""};
    desk::run_install_flow(std::move(sender), {pull, args[1] == "install", {}, pe}, locations,
                           carried, control);
  }
  for (auto got = receiver.try_receive(); got.status == desk::ReceiveStatus::Message;
       got = receiver.try_receive()) {
    if (std::holds_alternative<desk::ProgressEvent>(*got.message)) continue;
    std::string line = std::visit(
        [](const auto& event) -> std::string {
          using T = std::decay_t<decltype(event)>;
          if constexpr (std::is_same_v<T, desk::StepEvent>) {
            return "Step " + std::to_string(static_cast<unsigned>(event.step)) + " " + event.text;
          } else if constexpr (std::is_same_v<T, desk::DoneEvent>) {
            return "Done " + event.text;
          } else if constexpr (std::is_same_v<T, desk::BackupIncompleteEvent>) {
            return "Question " + event.text;
          } else if constexpr (std::is_same_v<T, desk::FailedEvent>) {
            auto kind = error_kind_name(event.kind);
            return "Failed " + event.text + (kind ? " [" + std::string(*kind) + "]" : "");
          } else {
            return "";
          }
        },
        *got.message);
    platform::write_stdout(line + "\n");
  }
  return 0;
}
