// The central area's header: title and subtitle on the left, the status pill on the right.

#include <algorithm>

#include "desk/step_rail.hpp"
#include "desk/ui/screens.hpp"

namespace desk::ui {
namespace {

// The dot is drawn as a circle with a fixed radius of 4, half of kDot, so the two have to change
// together.
constexpr float kPillMarginX = 12, kPillMarginY = 6, kDot = 8;

struct PillColours {
  Colour text_and_dot;
  Colour fill;
};

PillColours pill_colours(RunState state) {
  switch (state) {
    case RunState::Running:
      return {palette::kAccent, palette::kAccentSoft};
    case RunState::Done:
      return {palette::kGreen, palette::kGreenSoft};
    case RunState::Failed:
      return {palette::kRed, palette::kRedSoft};
    case RunState::Stopped:
      return {palette::kAmber, palette::kAmberSoft};
    case RunState::Idle:
      break;
  }
  return {palette::kMuted, palette::kIdlePill};
}

// Measures the pill without drawing it. draw_header places the pill and narrows the subtitle by
// this size, and draw_status_pill lays its parts out within it, so a change to the pill's layout
// has to be made here and there alike.
ImVec2 pill_size(const DeskApp& app, Ui& ui) {
  StatusPill pill = status_pill(app.run_state, app.pulse_phase);
  ImVec2 label = text_size(ui, 12, pill.text);
  return ImVec2(kPillMarginX * 2 + kDot + ImGui::GetStyle().ItemSpacing.x + label.x,
                kPillMarginY * 2 + std::max(kDot, label.y));
}

}  // namespace

void draw_status_pill(const DeskApp& app, Ui& ui) {
  StatusPill pill = status_pill(app.run_state, app.pulse_phase);
  PillColours colours = pill_colours(app.run_state);
  ImVec2 size = pill_size(app, ui);
  ImVec2 at = ImGui::GetCursorScreenPos();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddRectFilled(at, ImVec2(at.x + size.x, at.y + size.y), u32(colours.fill), 40);
  draw->AddCircleFilled(ImVec2(at.x + kPillMarginX + kDot / 2, at.y + size.y / 2), 4,
                        u32(colours.text_and_dot, pill.dot_alpha));
  ImVec2 label = text_size(ui, 12, pill.text);
  place_text(ui, 12, colours.text_and_dot, pill.text,
             ImVec2(at.x + kPillMarginX + kDot + ImGui::GetStyle().ItemSpacing.x,
                    at.y + (size.y - label.y) / 2));
  // The rectangle and the dot went to the draw list, which moves no cursor. This item gives the
  // layout the pill's size, which draw_header reads back.
  ImGui::Dummy(size);
}

void draw_header(const DeskApp& app, Ui& ui, const char* title, std::string_view subtitle) {
  ImVec2 origin = ImGui::GetCursorScreenPos();
  float width = ImGui::GetContentRegionAvail().x;
  ImVec2 pill = pill_size(app, ui);
  ImGui::BeginGroup();
  text(ui, 22, palette::kText, title);
  wrapped_text(ui, 13, palette::kMuted, subtitle, width - pill.x - ImGui::GetStyle().ItemSpacing.x);
  ImGui::EndGroup();
  // The last item is the group here but the pill further down, so the text's bottom is read before
  // the pill is drawn.
  float bottom = ImGui::GetItemRectMax().y;
  ImGui::SetCursorScreenPos(ImVec2(origin.x + width - pill.x, origin.y));
  draw_status_pill(app, ui);
  bottom = std::max(bottom, ImGui::GetItemRectMax().y);
  // The header ends at the lower of text and pill, and the empty item makes the window count the
  // moved cursor.
  ImGui::SetCursorScreenPos(ImVec2(origin.x, bottom));
  ImGui::Dummy(ImVec2(0, 0));
}

}  // namespace desk::ui
