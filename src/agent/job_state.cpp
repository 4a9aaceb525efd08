#include "agent/job_state.hpp"

#include "agent/activity_log.hpp"
#include "agent/paths.hpp"
#include "agent/record_file.hpp"
#include "common/path_text.hpp"
#include "common/clock.hpp"

JobState default_job_state() {
  JobState state;
  state.phase = Phase::Idle;
  state.message = "waiting";
  state.updated_at = now_rfc3339();
  return state;
}

OrderedJson job_state_json(const JobState& state) {
  OrderedJson json = OrderedJson::object();
  json["phase"] = wire_name(state.phase);
  json["message"] = state.message;
  json["image_sku"] = string_or_null<OrderedJson>(state.image_sku);
  json["image_path"] = string_or_null<OrderedJson>(state.image_path);
  json["image_sha256"] = string_or_null<OrderedJson>(state.image_sha256);
  // Written only when known: a record without them reads as before.
  if (state.image_index) json["image_index"] = *state.image_index;
  if (state.image_edition) json["image_edition"] = *state.image_edition;
  if (state.image_build) json["image_build"] = *state.image_build;
  if (state.image_source) json["image_source"] = *state.image_source;
  if (state.image_source_sha256) json["image_source_sha256"] = *state.image_source_sha256;
  if (state.image_source_identity) json["image_source_identity"] = *state.image_source_identity;
  if (state.image_checked) json["image_checked"] = *state.image_checked;
  json["updated_at"] = state.updated_at;
  json["last_error"] = string_or_null<OrderedJson>(state.last_error);
  return json;
}

Result<JobState> parse_job_state(std::string_view text) {
  static constexpr std::string_view kFields[] = {"phase",
                                                 "message",
                                                 "image_sku",
                                                 "image_path",
                                                 "image_sha256",
                                                 "image_index",
                                                 "image_edition",
                                                 "image_build",
                                                 "image_source",
                                                 "image_source_sha256",
                                                 "image_source_identity",
                                                 "image_checked",
                                                 "updated_at",
                                                 "last_error"};
  auto json = parse_record_json(text, kFields);
  if (!json) return pass_on(json);
  auto fields = JsonFields::of(*json);
  if (!fields) return pass_on(fields);

  JobState state;
  auto phase = fields->required_variant("phase", kPhaseWireNames);
  if (!phase) return pass_on(phase);
  state.phase = static_cast<Phase>(*phase);
  auto message = fields->required_string("message");
  if (!message) return pass_on(message);
  state.message = std::move(*message);
  auto updated_at = fields->required_string("updated_at");
  if (!updated_at) return pass_on(updated_at);
  state.updated_at = std::move(*updated_at);

  struct Optional {
    const char* key;
    std::optional<std::string> JobState::*field;
  };
  for (auto [key, field] :
       {Optional{"image_sku", &JobState::image_sku}, Optional{"image_path", &JobState::image_path},
        Optional{"image_sha256", &JobState::image_sha256},
        Optional{"image_edition", &JobState::image_edition},
        Optional{"image_source", &JobState::image_source},
        Optional{"image_source_sha256", &JobState::image_source_sha256},
        Optional{"image_source_identity", &JobState::image_source_identity},
        Optional{"image_checked", &JobState::image_checked},
        Optional{"last_error", &JobState::last_error}}) {
    auto value = fields->optional_string(key);
    if (!value) return pass_on(value);
    state.*field = std::move(*value);
  }
  for (auto [key, field] : {std::pair{"image_index", &JobState::image_index},
                            std::pair{"image_build", &JobState::image_build}}) {
    auto value = fields->optional_u32(key);
    if (!value) return pass_on(value);
    state.*field = *value;
  }
  return state;
}

Result<JobState> load_state() {
  auto path = paths::job_state_path();
  if (!file_exists(path)) {
    JobState state = default_job_state();
    if (auto dir = paths::ensure_data_dir(); !dir) return pass_on(dir);
    JobState stamped = state;
    stamped.updated_at = now_rfc3339();
    // Created only where none is: a first run must not replace a phase another agent just set.
    auto created = platform::write_file_exclusive(path, to_pretty_json(job_state_json(stamped)));
    if (!created) return pass_on(created);
    // False means the file appeared after the check above, so control falls through and reads what
    // the other agent wrote. When this call did create it, the returned record carries the stamp
    // taken a moment before the saved one.
    if (*created) return state;
  }
  auto text = read_text_file(path);
  if (!text) return pass_on(text);
  auto state = parse_job_state(*text);
  if (!state) return with_context(std::move(state), "read " + path_text(path));
  return state;
}

Result<void> save_state(const JobState& state) {
  if (auto dir = paths::ensure_data_dir(); !dir) return pass_on(dir);
  // The stamp goes on a copy because the caller's record is const.
  JobState stamped = state;
  stamped.updated_at = now_rfc3339();
  return platform::write_file_atomic(paths::job_state_path(),
                                     to_pretty_json(job_state_json(stamped)));
}

Result<JobState> set_phase(Phase phase, std::string_view message) {
  auto state = load_state();
  if (!state) return state;
  state->phase = phase;
  state->message = std::string(message);
  // Without this, the error of an earlier failed run would still stand beside the new phase.
  state->last_error.reset();
  // Saved before anything is logged, so the logs never name a phase that was not stored. A log
  // that fails still returns an error, though the new phase is already on disk.
  if (auto saved = save_state(*state); !saved) return pass_on(saved);
  std::string line = "phase=" + std::string(wire_name(phase)) + " msg=" + std::string(message);
  if (auto logged = append_log(line); !logged) return pass_on(logged);
  if (auto logged = log_activity(display_message(phase, message)); !logged) {
    return pass_on(logged);
  }
  return state;
}

Result<void> record_failure(std::string_view message) {
  auto state = load_state();
  if (!state) return pass_on(state);
  state->phase = Phase::Failed;
  state->message = std::string(message);
  // The text is kept twice: the next set_phase replaces message and clears last_error, so
  // last_error is set only while the latest phase change was a failure.
  state->last_error = std::string(message);
  if (auto saved = save_state(*state); !saved) return saved;
  if (auto logged = append_log("FAILED " + std::string(message)); !logged) return logged;
  return log_activity(display_message(Phase::Failed, message));
}
