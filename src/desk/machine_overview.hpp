#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/machine_fit.hpp"
#include "platform/platform.hpp"

// The eight facts about the machine that the install screens show, read once at start-up by a
// PowerShell script on a worker, and the facts that decide which editions it can run.
namespace desk {

// What a worker learns of this computer at start-up.
struct MachineReport {
  std::vector<std::string> overview_lines;
  MachineFacts facts;
  bool operator==(const MachineReport&) const = default;
};

// The script's text: it prints eight lines "{key}: {value}".
std::string_view overview_script();

// The eight lines "{key}: 未读取", for when the snapshot tells nothing.
std::vector<std::string> default_overview_lines();

// The most a snapshot may print: eight short lines need far less, and more only costs time and
// memory before the window appears.
inline constexpr std::size_t kLongestOutput = 64 << 10;

// What a finished snapshot run yields: its output's lines that hold a ':' (trimmed, and cut to
// 256 bytes with "…"), when more than three; else the default lines. A run that failed, ran
// out of time or printed more than kLongestOutput yields the defaults.
std::vector<std::string> overview_lines(const Result<platform::ProcessOutput>& run);

// Runs the script with PowerShell (on the search path only, without a window) and returns the
// overview lines. A run still going after `time_limit` is ended: a hung management query must
// not keep the window from appearing.
std::vector<std::string> snapshot_machine(
    std::chrono::milliseconds time_limit = std::chrono::seconds(60));

// The snapshot's lines and this computer's facts (read as the agent reads them): seconds of
// PowerShell, for a worker.
MachineReport read_this_machine();

// The (label, value) pairs to show, in the fixed order of the eight keys: for each key the
// first line whose part before the first ':' (else '：') is that key.
std::vector<std::pair<std::string, std::string>> overview_rows(
    const std::vector<std::string>& lines);

}  // namespace desk
