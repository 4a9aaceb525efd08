#pragma once

#include <string_view>

#include "agent/client_contract.hpp"
#include "common/json.hpp"

// What a run tells the program that started it, besides its exit status and its standard
// streams (the desktop client's agents run without a console window): the file named in
// kReportFileVariable and the pipe in kReportChannelVariable (client_contract.hpp).

// Adds `key` to the run's report: sent on the caller's channel, when it handed one down, and
// written whole to the report file, when it named one: a new file, or a regular file replaced
// (never a device, a pipe or a link). A report that cannot be written is dropped: the run goes
// on as it would without.
void add_to_report(std::string_view key, Json value);

// Whether the caller handed down a channel, and where a long step stands, sent on it.
bool report_channel_open();
void report_progress(const StepProgress& progress);
