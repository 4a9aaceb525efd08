#pragma once

#include <string>

#include "agent/config.hpp"
#include "agent/job_state.hpp"
#include "common/error.hpp"
#include "common/json.hpp"

// The report for a person: one labelled line per value, last_error only when set.
std::string status_text(const AgentConfig& config, const JobState& state);

// The report for scripts; keys sorted at every level.
Json status_json(const AgentConfig& config, const JobState& state);

// Prints what this machine's agent knows, without contacting the console.
Result<void> run_status(bool json);
