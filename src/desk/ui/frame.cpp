/*
 * Lays the window out as two fixed panels side by side, a narrow rail and a central panel that
 * takes the remaining width, with the modal questions drawn after both. The style is written first
 * because windows read it as they begin. Each panel then pushes its own padding and background,
 * and pops them before the next begins. It must run between ImGui's NewFrame and Render.
 */
#include "desk/ui/frame.hpp"

#include "desk/ui/screens.hpp"

namespace desk::ui {
namespace {

constexpr float kRailWidth = 200;

void set_style() {
  ImGuiStyle& style = ImGui::GetStyle();
  style.ItemSpacing = ImVec2(8, 6);
  style.FrameRounding = 8;
  style.GrabRounding = 8;
  style.WindowRounding = 0;
  style.WindowBorderSize = 0;
  style.ChildBorderSize = 0;
  style.PopupRounding = 14;
  style.Colors[ImGuiCol_Text] = vec4(palette::kText);
  style.Colors[ImGuiCol_TextSelectedBg] = vec4(palette::kAccentSoft);
  style.Colors[ImGuiCol_CheckMark] = vec4(palette::kAccent);
  style.Colors[ImGuiCol_FrameBg] = vec4(palette::kWhite);
  style.Colors[ImGuiCol_FrameBgHovered] = vec4(palette::kAccentSoft);
  style.Colors[ImGuiCol_FrameBgActive] = vec4(palette::kAccentSoft);
  style.Colors[ImGuiCol_Border] = vec4(palette::kBorder);
  style.Colors[ImGuiCol_PopupBg] = vec4(palette::kSurface);
  style.Colors[ImGuiCol_TitleBg] = vec4(palette::kSurface);
  style.Colors[ImGuiCol_TitleBgActive] = vec4(palette::kSurface);
  // Fully transparent, so the panel's own background shows behind the scrollbar.
  style.Colors[ImGuiCol_ScrollbarBg] = ImVec4(0, 0, 0, 0);
  style.Colors[ImGuiCol_ModalWindowDimBg] = ImVec4(0.09f, 0.10f, 0.14f, 0.35f);
  style.FrameBorderSize = 1;
}

// The last flag keeps a click on one panel from changing the stacking order of the two.
constexpr ImGuiWindowFlags kPanel = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                    ImGuiWindowFlags_NoSavedSettings |
                                    ImGuiWindowFlags_NoBringToFrontOnFocus;

}  // namespace

void draw_frame(const DeskApp& app, Ui& ui) {
  set_style();
  ImVec2 display = ImGui::GetIO().DisplaySize;

  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(kRailWidth, display.y));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(14, 18));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, vec4(palette::kPanel));
  ImGui::Begin("rail", nullptr, kPanel);
  sharp_edges();
  draw_rail(app, ui);
  // A 1-unit line along the rail's edges (the toolkit puts it on pixel centres), outside the
  // content's clip.
  ImDrawList* draw = ImGui::GetWindowDrawList();
  // False means the rectangle replaces the current clip instead of being cut by it; otherwise the
  // window's padding would hide a line drawn at the edge.
  draw->PushClipRect(ImVec2(0, 0), ImVec2(kRailWidth, display.y), false);
  draw->AddRect(ImVec2(0, 0), ImVec2(kRailWidth, display.y), u32(palette::kBorder), 0, 0, 1.0f);
  draw->PopClipRect();
  // End is owed for each Begin, whatever Begin returned.
  ImGui::End();
  ImGui::PopStyleColor();
  ImGui::PopStyleVar();

  ImGui::SetNextWindowPos(ImVec2(kRailWidth, 0));
  // The central panel starts where the rail ends: a display 1000 wide leaves it 800.
  ImGui::SetNextWindowSize(ImVec2(display.x - kRailWidth, display.y));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(28, 22));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, vec4(palette::kBackground));
  ImGui::Begin("central", nullptr, kPanel);
  sharp_edges();
  draw_central(app, ui);
  ImGui::End();
  ImGui::PopStyleColor();
  ImGui::PopStyleVar();

  // Called outside both panels, so the dialogs' ids depend on neither panel's id stack.
  draw_confirmation(app, ui);
}

}  // namespace desk::ui
