#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "wire/phase.hpp"
#include "common/error.hpp"
#include "common/json.hpp"

// The machine's one job record, kept in "job_state.json".
struct JobState {
  Phase phase = Phase::Idle;
  std::string message;
  std::optional<std::string> image_sku;
  std::optional<std::string> image_path;
  std::optional<std::string> image_sha256;
  std::string updated_at;
  std::optional<std::string> last_error;
  // What the image's own metadata says of the edition pulled: its index, EDITIONID and build.
  // None when its editions could not be read: nothing confirmed the edition then.
  std::optional<std::uint32_t> image_index;
  std::optional<std::string> image_edition;
  std::optional<std::uint32_t> image_build;
  // An image staged from a file of the user's: that file, its own SHA-256 and its identity
  // when it was read (a later change is refused).
  std::optional<std::string> image_source;
  std::optional<std::string> image_source_sha256;
  std::optional<std::string> image_source_identity;
  // What the image's checksum was checked against: "publisher" (the checksum given or
  // published beside the download), "none" (a file of the user's, an unverified download).
  std::optional<std::string> image_checked;

  bool operator==(const JobState&) const = default;
};

// The record used when no file exists: idle, "waiting", stamped now.
JobState default_job_state();

// The record as a JSON object with its keys in field order, nulls written.
OrderedJson job_state_json(const JobState& state);

// Parses the file form; unknown keys are ignored, the JSON reader's message on failure.
Result<JobState> parse_job_state(std::string_view text);

// Reads the record, creating and saving the default one when no file exists.
Result<JobState> load_state();

// Writes the record stamped with the current time; the caller's copy keeps its stamp.
Result<void> save_state(const JobState& state);

// Moves the job to `phase` with `message`, clears last_error, saves, and logs
// "phase={} msg={}" and the activity line. Returns the record as set (with the stamp read).
Result<JobState> set_phase(Phase phase, std::string_view message);

// Marks the job failed: phase Failed, message and last_error set to `message`; logs
// "FAILED {message}" and the activity line. Its own errors are returned.
Result<void> record_failure(std::string_view message);
