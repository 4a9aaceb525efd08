#include "desk/ui/widgets.hpp"

#include <algorithm>
#include <cfloat>
#include <string>

#include "common/text.hpp"
#include "desk/line_wrap.hpp"

namespace desk::ui {

// Makes the smoothed edge one framebuffer pixel wide: at a scale of 1.5 that is 1 / 1.5, about
// 0.67 units. It holds for the current window's draw list only.
void sharp_edges() {
  ImGui::GetWindowDrawList()->_FringeScale = 1.0f / ImGui::GetIO().DisplayFramebufferScale.x;
}

ImU32 u32(Colour colour, std::uint8_t alpha) {
  return IM_COL32(colour.r, colour.g, colour.b, alpha);
}

ImVec4 vec4(Colour colour) {
  return ImVec4(colour.r / 255.0f, colour.g / 255.0f, colour.b / 255.0f, colour.a / 255.0f);
}

namespace {

// `value` without its characters outside the basic plane (an emoji, say): the atlas holds
// none of them, and the toolkit would draw each as a box. Copied into `storage` only then.
std::string_view drawable(std::string_view value, std::string& storage) {
  // In UTF-8 a byte from 0xF0 up starts a four-byte character, U+10000 or above. The cast matters
  // where char is signed, as such bytes would be negative.
  if (std::none_of(value.begin(), value.end(),
                   [](char c) { return static_cast<unsigned char>(c) >= 0xF0; })) {
    return value;
  }
  storage = basic_plane_only(value);
  return storage;
}

}  // namespace

void text(Ui& ui, float size, Colour colour, std::string_view value) {
  std::string storage;
  value = drawable(value, storage);
  ui.fonts.note(value, size);
  ImGui::PushFont(ui.fonts.at(size));
  ImGui::PushStyleColor(ImGuiCol_Text, vec4(colour));
  ImGui::TextUnformatted(value.data(), value.data() + value.size());
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

ImVec2 text_size(Ui& ui, float size, std::string_view value) {
  std::string storage;
  value = drawable(value, storage);
  ImFont* font = ui.fonts.at(size);
  return font->CalcTextSizeA(size, FLT_MAX, 0.0f, value.data(), value.data() + value.size());
}

void place_text(Ui& ui, float size, Colour colour, std::string_view value, ImVec2 at,
                std::uint8_t alpha) {
  std::string storage;
  value = drawable(value, storage);
  ui.fonts.note(value, size);
  ImFont* font = ui.fonts.at(size);
  ImGui::GetWindowDrawList()->AddText(font, size, at, u32(colour, alpha), value.data(),
                                      value.data() + value.size());
}

// A 10 by 14 text in a 22 by 22 box starts at (6, 4); a text larger than its box sticks out
// equally on both sides.
void centre_text(Ui& ui, float size, Colour colour, std::string_view value, ImVec2 at, ImVec2 box) {
  ImVec2 measured = text_size(ui, size, value);
  place_text(ui, size, colour, value,
             ImVec2(at.x + (box.x - measured.x) / 2, at.y + (box.y - measured.y) / 2));
}

void wrapped_text(Ui& ui, float size, Colour colour, std::string_view value, float width,
                  float line_gap) {
  std::string storage;
  value = drawable(value, storage);
  ui.fonts.note(value, size);
  ImFont* font = ui.fonts.at(size);
  ImGui::PushFont(font);
  ImGui::PushStyleColor(ImGuiCol_Text, vec4(colour));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, line_gap));
  ImGui::BeginGroup();
  auto measure = [&](std::string_view piece) {
    return font->CalcTextSizeA(size, FLT_MAX, 0.0f, piece.data(), piece.data() + piece.size()).x;
  };
  for (std::string_view line : wrap_lines(value, std::max(width, size), measure)) {
    ImGui::TextUnformatted(line.data(), line.data() + line.size());
  }
  ImGui::EndGroup();
  ImGui::PopStyleVar();
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

float wrapped_height(Ui& ui, float size, std::string_view value, float width, float line_gap) {
  std::string storage;
  value = drawable(value, storage);
  ui.fonts.note(value, size);
  ImFont* font = ui.fonts.at(size);
  auto measure = [&](std::string_view piece) {
    return font->CalcTextSizeA(size, FLT_MAX, 0.0f, piece.data(), piece.data() + piece.size()).x;
  };
  std::size_t lines = wrap_lines(value, std::max(width, size), measure).size();
  if (lines == 0) return 0;
  return lines * text_size(ui, size, "Ag").y + (lines - 1) * line_gap;
}

bool button(Ui& ui, const char* id, std::string_view label, const ButtonLook& look) {
  ImVec2 label_size = text_size(ui, look.label_size, label);
  ImVec2 padding = ImGui::GetStyle().FramePadding;
  ImVec2 size(std::max(look.min_size.x, label_size.x + 2 * padding.x),
              std::max(look.min_size.y, label_size.y + 2 * padding.y));
  // The item comes before the enabled test, so a disabled button still takes its room.
  bool clicked = ImGui::InvisibleButton(id, size) && look.enabled;
  ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  std::optional<Colour> fill = look.enabled                     ? look.fill
                               : look.disabled_fill.has_value() ? look.disabled_fill
                                                                : look.fill;
  if (fill) {
    ImU32 colour = u32(*fill);
    if (look.enabled && ImGui::IsItemHovered()) {
      // A slightly deeper fill under the pointer.
      colour = IM_COL32(fill->r * 0.94f, fill->g * 0.94f, fill->b * 0.94f, 255);
    }
    draw->AddRectFilled(min, max, colour, look.rounding);
  } else if (look.enabled && ImGui::IsItemHovered()) {
    draw->AddRectFilled(min, max, IM_COL32(0, 0, 0, 12), look.rounding);
  }
  if (look.border) draw->AddRect(min, max, u32(*look.border), look.rounding, 0, 1.0f);
  centre_text(ui, look.label_size, look.label, label, min, size);
  return clicked;
}

Card::Card(const CardLook& look) : look_(look) {
  origin_ = ImGui::GetCursorScreenPos();
  width_ = ImGui::GetContentRegionAvail().x;
  inner_width_ = width_ - 2 * look.margin_x;
  // The height is unknown until the content is laid out, so content goes to channel 1 and the
  // destructor fills channel 0 beneath it. Cards cannot nest in one window: a draw list's channels
  // split only once at a time.
  ImGui::GetWindowDrawList()->ChannelsSplit(2);
  ImGui::GetWindowDrawList()->ChannelsSetCurrent(1);
  ImGui::SetCursorScreenPos(ImVec2(origin_.x + look.margin_x, origin_.y + look.margin_top));
  ImGui::BeginGroup();
  ImGui::PushTextWrapPos(origin_.x + width_ - look.margin_x);
}

Card::~Card() {
  ImGui::PopTextWrapPos();
  ImGui::EndGroup();
  float bottom = ImGui::GetItemRectMax().y + look_.margin_bottom;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->ChannelsSetCurrent(0);
  ImVec2 max(origin_.x + width_, bottom);
  draw->AddRectFilled(origin_, max, u32(look_.fill), look_.rounding);
  if (look_.border) draw->AddRect(origin_, max, u32(*look_.border), look_.rounding, 0, 1.0f);
  draw->ChannelsMerge();
  // Claims the whole card as one item, margins included, since the group covered only the content.
  ImGui::SetCursorScreenPos(origin_);
  ImGui::Dummy(ImVec2(width_, bottom - origin_.y));
}

// The previous item has already added its spacing, so with a spacing of 4, space(8) leaves 12.
void space(float height) {
  // Like the item spacing, in addition to it.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0));
  ImGui::Dummy(ImVec2(0, height));
  ImGui::PopStyleVar();
}

}  // namespace desk::ui
