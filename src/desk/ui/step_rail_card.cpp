// The step rail card: the current step, the detail, five rows and, at the end, the way back.

#include "desk/step_rail.hpp"
#include "desk/ui/screens.hpp"
#include "desk/texts.hpp"

namespace desk::ui {
namespace {

struct RowColours {
  Colour mark;
  Colour title;
  bool tick;
};

// No default case, so a compiler can warn when a state is added; Pending leaves the switch and
// shares the last return with a value that matches no case.
RowColours row_colours(StepState state) {
  switch (state) {
    case StepState::Done:
      return {palette::kGreen, palette::kText, true};
    case StepState::Current:
      return {palette::kAccent, palette::kText, false};
    case StepState::Failed:
      return {palette::kRed, palette::kRed, false};
    case StepState::Pending:
      break;
  }
  return {palette::kPendingMark, palette::kMuted, false};
}

}  // namespace

void draw_step_rail_card(const DeskApp& app, Ui& ui) {
  StepRailModel model = step_rail_model(app);
  // Must live to the end of the function: its destructor draws the card's background behind all
  // that was drawn meanwhile.
  Card card(CardLook{.margin_x = 22, .margin_top = 18, .margin_bottom = 18});
  text(ui, 18, palette::kText, model.heading);
  space(4);
  wrapped_text(ui, 13, palette::kMuted, model.detail, card.inner_width());
  space(18);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  for (const StepRow& row : model.rows) {
    ImVec2 at = ImGui::GetCursorScreenPos();
    // The mark sits in the middle of a 22-unit box; with radius 7 it leaves 4 units on each side.
    ImVec2 centre(at.x + 11, at.y + 11);
    RowColours colours = row_colours(row.state);
    draw->AddCircleFilled(centre, 7, u32(colours.mark));
    if (colours.tick) centre_text(ui, 11, palette::kWhite, texts::kTick, at, ImVec2(22, 22));
    ImGui::Dummy(ImVec2(22, 22));
    ImGui::SameLine(0, 10);
    // Text 14 units high goes down (22 - 14) / 2 = 4, level with the mark.
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (22 - text_size(ui, 14, row.title).y) / 2);
    text(ui, 14, colours.title, row.title);
    ImGui::SetCursorScreenPos(ImVec2(at.x, at.y + 22));
    ImGui::Dummy(ImVec2(0, 0));
    space(8);
  }
  // A null text leaves the button out.
  if (model.button != nullptr) {
    space(8);
    ButtonLook look;
    look.label = palette::kWhite;
    look.fill = palette::kAccent;
    look.min_size = ImVec2(132, 36);
    if (button(ui, "back", model.button, look)) ui.actions.raise([](DeskApp& a) { a.back(); });
  }
}

}  // namespace desk::ui
