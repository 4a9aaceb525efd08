#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "desk/desk_app.hpp"

// What the step rail card and the status pill show, as data the drawing only reads; the
// drawing alone decides the colours of each state.
namespace desk {

enum class StepState { Done, Current, Failed, Pending };

struct StepRow {
  const char* title;
  StepState state;
};

struct StepRailModel {
  std::string heading;
  std::string detail;
  std::array<StepRow, 5> rows;
  const char* button;  // "完成，返回选择", "返回选择", or nullptr while running
};

StepRailModel step_rail_model(const DeskApp& app);

struct StatusPill {
  const char* text;
  std::uint8_t dot_alpha;  // pulses while running
};

StatusPill status_pill(RunState state, float pulse_phase);

}  // namespace desk
