// The records the agent reads back (job_state.json, config.json, a partial download's record)
// and the job file install rewrites: whatever loads, writes back in a form that loads again to
// the same record.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "agent/artifact/partial_record.hpp"
#include "agent/config.hpp"
#include "agent/job_state.hpp"
#include "common/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto state = parse_job_state(text)) {
    auto again = parse_job_state(to_pretty_json(job_state_json(*state)));
    if (!again || !(*again == *state)) std::abort();
  }
  if (auto config = parse_agent_config(text)) {
    auto again = parse_agent_config(to_pretty_json(agent_config_json(*config)));
    if (!again || !(*again == *config)) std::abort();
  }
  if (auto partial = parse_record(text)) {
    // Planted in a machine-wide folder: nothing it says may reach past the file or into a header.
    for (const auto& range : partial->ranges.ranges()) {
      if (range.begin >= range.end || range.end > partial->length) std::abort();
    }
    if (partial->validator.find_first_of("\r\n") != std::string::npos) std::abort();
    auto again = parse_record(record_json(*partial));
    if (!again || again->ranges.ranges() != partial->ranges.ranges() ||
        again->validator != partial->validator || again->length != partial->length) {
      std::abort();
    }
  }
  if (auto job = parse_json(text, RepeatedKeys::LastWins)) {
    if (!parse_json(to_pretty_json(*job))) std::abort();
  }
  return 0;
}
