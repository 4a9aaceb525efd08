// The left rail: brand, the three destinations, and the update control at the bottom.

#include "desk/brand_icon.hpp"
#include "desk/ui/screens.hpp"
#include "desk/texts.hpp"
#include "desk/update_check.hpp"

namespace desk::ui {

// Draws the left column from the app's state each frame and changes none of it: a click puts a
// lambda into ui.actions, and the frame loop applies it once the frame is drawn. draw_rail places
// the bottom strip through draw_update_control, returns the cursor to the top, then draws the
// brand and the destinations downwards. The update control sizes its button from the region it is
// called in.
void draw_update_control(const DeskApp& app, Ui& ui) {
  space(8);
  ButtonLook look;
  look.fill = palette::kDownloadOnly;
  look.border = palette::kBorder;
  look.min_size = ImVec2(ImGui::GetContentRegionAvail().x, 30);
  if (button(ui, "check_for_updates", texts::kCheckForUpdates, look))
    ui.actions.raise([](DeskApp& a) { a.check_for_update(); });
  // A newer release is there: a badge on the button, besides the notice above the overview.
  if (app.update_notice) {
    // The item rectangle is that of the last item submitted, so this must come before the version
    // text.
    ImVec2 max = ImGui::GetItemRectMax(), min = ImGui::GetItemRectMin();
    ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(max.x - 10, min.y + 8), 4,
                                                u32(palette::kRed));
  }
  text(ui, 12, palette::kMuted, std::string(texts::kVersionPrefix) + std::string(CLIENT_VERSION));
}

void draw_rail(const DeskApp& app, Ui& ui) {
  // The bottom strip first, so that it stays at the bottom.
  ImVec2 top = ImGui::GetCursorPos();
  // 78 is both the distance from the bottom and the strip's height; change the two together.
  ImGui::SetCursorPosY(ImGui::GetWindowContentRegionMax().y - 78);
  ImGui::BeginChild("rail_meta", ImVec2(0, 78), false,
                    ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar);
  sharp_edges();
  draw_update_control(app, ui);
  ImGui::EndChild();
  ImGui::SetCursorPos(top);

  // Brand row: the square is the program's icon.
  const float side = kBrandIcon.side;
  ImVec2 square = ImGui::GetCursorScreenPos();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddRectFilled(square, ImVec2(square.x + side, square.y + side), u32(kBrandIcon.fill),
                      kBrandIcon.corner);
  centre_text(ui, 15, kBrandIcon.mark, texts::kBrandMark, square, ImVec2(side, side));
  ImGui::Dummy(ImVec2(side, side));
  ImGui::SameLine(0, 10);
  // Centres the name on the square: a square of 30 and a text of 20 would move it down by 5.
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() +
                       (side - text_size(ui, 16, texts::kProductName).y) / 2);
  text(ui, 16, palette::kText, texts::kProductName);
  // Back to the left edge below the square, since the name moved the cursor right and down.
  ImGui::SetCursorScreenPos(ImVec2(square.x, square.y + side));
  ImGui::Dummy(ImVec2(0, 0));
  space(22);

  // Destinations.
  struct Item {
    const char* label;
    Screen screen;
  } items[] = {{texts::kNavReinstall, Screen::Reinstall},
               {texts::kNavUsb, Screen::Usb},
               {texts::kNavRestore, Screen::Restore},
               {texts::kNavRunLog, Screen::RunLog}};
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 4));
  for (const Item& item : items) {
    bool selected = app.screen == item.screen;
    ButtonLook look;
    look.label_size = 14;
    look.label = selected ? palette::kText : palette::kMuted;
    if (selected) look.fill = palette::kAccentSoft;
    look.min_size = ImVec2(ImGui::GetContentRegionAvail().x, 40);
    // Each button is called "nav"; the pushed label keeps their IDs apart.
    ImGui::PushID(item.label);
    if (button(ui, "nav", item.label, look)) {
      // Copied by value, because the lambda runs after items is gone.
      Screen screen = item.screen;
      ui.actions.raise([screen](DeskApp& a) { a.show_screen(screen); });
    }
    if (selected) {
      ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
      // Drawn after the button, so the strip lies over its fill.
      draw->AddRectFilled(min, ImVec2(min.x + 3, max.y), u32(palette::kAccent));
    }
    ImGui::PopID();
  }
  ImGui::PopStyleVar();
}

}  // namespace desk::ui
