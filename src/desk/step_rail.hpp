#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "desk/desk_app.hpp"
#include "desk/palette.hpp"

// What the step rail card and the status pill show, as data the drawing only reads.
namespace desk {

struct StepRow {
  const char* title;
  Colour mark;  // the circle
  Colour text;  // the title
  bool tick;    // "✓" on the circle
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
  Colour colour;  // text and dot
  Colour fill;
  std::uint8_t dot_alpha;  // pulses while running
};

StatusPill status_pill(RunState state, float pulse_phase);

}  // namespace desk
