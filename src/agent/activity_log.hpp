#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "common/error.hpp"

// One log line: "[%Y-%m-%d %H:%M:%S] {text}\n" in local time, the text made one line of valid
// UTF-8 (see one_line).
std::string format_log_line(const std::tm& local, std::string_view text);

// Appends one time-stamped line to the activity log, creating what is missing.
Result<void> append_log(std::string_view text);

// Appends "activity: {text}", a line meant for people.
Result<void> log_activity(std::string_view text);
