#pragma once

#include <string_view>

#include "agent/client_contract.hpp"
#include "common/json.hpp"

// What a run tells the program that started it, besides its exit status and its console (the
// desktop client's agents get console windows of their own, which close with them): the file
// named in kReportFileVariable (client_contract.hpp).

// Adds `key` to the run's report and writes it whole, when the caller asked for one: a new
// file, or a regular file replaced (never a device, a pipe or a link). A report that cannot be
// written is dropped: the run goes on as it would without.
void add_to_report(std::string_view key, Json value);
