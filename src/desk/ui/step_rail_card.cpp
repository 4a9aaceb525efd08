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

RowColours row_colours(StepState state) {
  switch (state) {
    case StepState::Done:
      return {palette::kGreen, palette::kText, true};
    case StepState::Current:
      return {palette::kAccent, palette::kText, false};
    case StepState::Failed:
      return {palette::kRed, palette::kRed, false};
    case StepState::Stopped:
      return {palette::kAmber, palette::kText, false};
    case StepState::Later:
    case StepState::Pending:
      break;
  }
  return {palette::kPendingMark, palette::kMuted, false};
}

}  // namespace

void draw_step_rail_card(const DeskApp& app, Ui& ui) {
  StepRailModel model = step_rail_model(app);
  Card card(CardLook{.margin_x = 22, .margin_top = 18, .margin_bottom = 18});
  text(ui, 18, palette::kText, model.heading);
  space(4);
  bool failed = !model.reason.empty();
  wrapped_text(ui, 13, failed ? palette::kText : palette::kMuted, model.detail, card.inner_width());
  if (failed) {
    space(2);
    wrapped_text(ui, 12, palette::kMuted, model.reason, card.inner_width());
  }
  space(18);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  for (std::size_t i = 0; i < model.rows.size(); ++i) {
    const StepRow& row = model.rows[i];
    ImVec2 at = ImGui::GetCursorScreenPos();
    if (i >= model.shown_rows) {
      ImGui::Dummy(ImVec2(22, 22));
      space(8);
      continue;
    }
    ImVec2 centre(at.x + 11, at.y + 11);
    RowColours colours = row_colours(row.state);
    draw->AddCircleFilled(centre, 7, u32(colours.mark));
    if (colours.tick) centre_text(ui, 11, palette::kWhite, texts::kTick, at, ImVec2(22, 22));
    ImGui::Dummy(ImVec2(22, 22));
    ImGui::SameLine(0, 10);
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (22 - text_size(ui, 14, row.title).y) / 2);
    text(ui, 14, colours.title, row.title);
    if (row.note != nullptr) {
      ImGui::SameLine(0, 10);
      ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 1);
      text(ui, 12, row.state == StepState::Stopped ? palette::kAmber : palette::kMuted, row.note);
    }
    ImGui::SetCursorScreenPos(ImVec2(at.x, at.y + 22));
    ImGui::Dummy(ImVec2(0, 0));
    space(8);
  }
  if (model.can_stop) {
    // Where the long work stands, and the way to stop it: below the rows, so that they stay
    // where they are.
    space(8);
    ImVec2 at = ImGui::GetCursorScreenPos();
    const float stop_width = 72, bar_height = 6;
    float bar_width = card.inner_width() - stop_width - 12;
    ImDrawList* bar = ImGui::GetWindowDrawList();
    bar->AddRectFilled(at, ImVec2(at.x + bar_width, at.y + bar_height), u32(palette::kPendingMark),
                       3);
    if (model.fraction) {
      bar->AddRectFilled(
          at, ImVec2(at.x + bar_width * static_cast<float>(*model.fraction), at.y + bar_height),
          u32(palette::kAccent), 3);
    }
    ImGui::SetCursorScreenPos(ImVec2(at.x, at.y + bar_height + 6));
    text(ui, 12, palette::kMuted, model.progress.empty() ? std::string(" ") : model.progress);
    ImVec2 below = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(ImVec2(at.x + card.inner_width() - stop_width, at.y - 4));
    ButtonLook stop;
    stop.fill = palette::kDownloadOnly;
    stop.border = palette::kBorder;
    stop.min_size = ImVec2(stop_width, 30);
    if (button(ui, "stop", texts::kStop, stop)) ui.actions.raise([](DeskApp& a) { a.stop_flow(); });
    ImGui::SetCursorScreenPos(ImVec2(at.x, std::max(below.y, at.y + 30)));
    ImGui::Dummy(ImVec2(0, 0));
  }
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
