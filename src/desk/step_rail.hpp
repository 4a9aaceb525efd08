#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "desk/desk_app.hpp"

// What the step rail card and the status pill show, as data the drawing only reads; the
// drawing alone decides the colours of each state.
namespace desk {

// Done: this program did it. Later: WinPE does it after the restart (never ticked here).
enum class StepState { Done, Current, Failed, Stopped, Pending, Later };

struct StepRow {
  const char* title;
  StepState state;
  const char* note = nullptr;  // beside the title, smaller: "重启后在 PE 中进行"
};

struct StepRailModel {
  std::string heading;
  std::string detail;    // what happens, or for a failure what to do
  std::string reason;    // a failure's own words, beneath the detail; empty otherwise
  std::string progress;  // where the running step's long work stands; empty when nothing to say
  std::optional<double> fraction;  // of it done, 0 to 1, when its total is known
  std::array<StepRow, 5> rows;
  // Of `rows`, those shown: a download has only its own (the others' place stays, so that
  // nothing below moves between flows).
  std::size_t shown_rows = 5;
  const char* button;     // "完成，返回选择", "返回选择", or nullptr while running
  bool can_stop = false;  // a "停止" button while a flow runs
};

StepRailModel step_rail_model(const DeskApp& app);

struct StatusPill {
  const char* text;
  std::uint8_t dot_alpha;  // pulses while running
};

StatusPill status_pill(RunState state, float pulse_phase);

}  // namespace desk
