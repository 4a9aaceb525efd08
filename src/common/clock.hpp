#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

// RFC 3339 in UTC with the offset "+00:00"; the fraction is left out at a whole second and
// otherwise has 3, 6 or 9 digits, the fewest that show it exactly.
std::string format_rfc3339_utc(std::chrono::system_clock::time_point when);

// The whole second an RFC 3339 time names ("2026-12-20T10:15:00Z", "…+08:00", a fraction or
// none); nullopt for anything else.
std::optional<std::time_t> parse_rfc3339(std::string_view text);

// "20261214T101500Z": the whole second in UTC, for names of files and folders.
std::string format_compact_utc(std::chrono::system_clock::time_point when);

// The current time in that form.
std::string now_rfc3339();

// Milliseconds since 1970 (UTC) now: the console's times.
std::int64_t now_unix_ms();

// "%Y-%m-%d %H:%M:%S" of a broken-down time.
std::string format_log_time(const std::tm& broken);
