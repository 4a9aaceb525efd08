// The machine overview card: eight facts in four columns, label above value.

#include <algorithm>

#include "desk/machine_overview.hpp"
#include "desk/texts.hpp"
#include "desk/ui/screens.hpp"

namespace desk::ui {

void draw_overview_card(const DeskApp& app, Ui& ui) {
  auto rows = overview_rows(app.overview_lines);
  // Until the snapshot answers, each fact says it is being read.
  if (!app.overview_read) {
    for (auto& row : rows) row.second = texts::kReading;
  }
  {
    Card card(CardLook{.margin_x = 8, .margin_top = 12, .margin_bottom = 12});
    float spacing = ImGui::GetStyle().ItemSpacing.x;
    float column = (card.inner_width() - 3 * spacing) / 4;
    ImVec2 origin = ImGui::GetCursorScreenPos();
    float bottom = origin.y;
    // Each column stacks its own cells: row n goes to column n mod 4.
    for (int c = 0; c < 4; ++c) {
      ImGui::SetCursorScreenPos(ImVec2(origin.x + c * (column + spacing), origin.y));
      ImGui::BeginGroup();
      for (std::size_t n = c; n < rows.size(); n += 4) {
        if (n >= 4) space(10);
        text(ui, 12, palette::kMuted, rows[n].first);
        wrapped_text(ui, 14, palette::kText, rows[n].second, column);
      }
      ImGui::EndGroup();
      bottom = std::max(bottom, ImGui::GetItemRectMax().y);
    }
    ImGui::SetCursorScreenPos(ImVec2(origin.x, bottom));
    ImGui::Dummy(ImVec2(card.inner_width(), 0));
  }
  space(16);
}

}  // namespace desk::ui
