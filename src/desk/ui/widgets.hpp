#pragma once

#include <imgui.h>

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "desk/desk_app.hpp"
#include "desk/palette.hpp"
#include "desk/ui/fonts.hpp"

// What every part of the window draws with: texts at the client's sizes and colours, buttons,
// cards and pills. Drawing only reads DeskApp; what a click asks for is queued and applied
// after the frame is drawn.
namespace desk::ui {

// Actions raised while drawing, applied to DeskApp once the frame is drawn.
class Actions {
 public:
  void raise(std::function<void(DeskApp&)> action) { queued_.push_back(std::move(action)); }
  void apply(DeskApp& app) {
    for (auto& action : queued_) action(app);
    queued_.clear();
  }
  bool empty() const { return queued_.empty(); }

 private:
  std::vector<std::function<void(DeskApp&)>> queued_;
};

// What the drawing of one frame shares.
struct Ui {
  Fonts& fonts;
  Actions& actions;
};

ImU32 u32(Colour colour, std::uint8_t alpha = 255);
ImVec4 vec4(Colour colour);

// Texts are drawn without their characters outside the basic plane (emoji), which the atlas
// cannot hold.

// A text at a size and in a colour, drawn as it is (never as a format string).
void text(Ui& ui, float size, Colour colour, std::string_view value);
ImVec2 text_size(Ui& ui, float size, std::string_view value);

// A text placed at `at` (screen position), or centred in the box from `at` of `box` size.
void place_text(Ui& ui, float size, Colour colour, std::string_view value, ImVec2 at,
                std::uint8_t alpha = 255);
void centre_text(Ui& ui, float size, Colour colour, std::string_view value, ImVec2 at, ImVec2 box);

// A text wrapped to `width` as Chinese is set (line_wrap.hpp): between CJK characters, after a
// blank elsewhere, punctuation kept with what it belongs to.
void wrapped_text(Ui& ui, float size, Colour colour, std::string_view value, float width,
                  float line_gap = 0);
// The height wrapped_text takes for `value` at `width`.
float wrapped_height(Ui& ui, float size, std::string_view value, float width, float line_gap = 0);

struct ButtonLook {
  float label_size = 13;
  Colour label = palette::kText;
  std::optional<Colour> fill;    // none: no fill
  std::optional<Colour> border;  // 1 unit
  float rounding = 8;
  ImVec2 min_size{0, 0};
  bool enabled = true;
  std::optional<Colour> disabled_fill;
};

// A button that draws itself as `look` says; true when clicked (never while disabled).
bool button(Ui& ui, const char* id, std::string_view label, const ButtonLook& look);

// A card: a fill, a 1-unit border and a corner radius around what is drawn between begin and
// end, as wide as the space left; its height follows its content.
struct CardLook {
  Colour fill = palette::kSurface;
  std::optional<Colour> border = palette::kBorder;
  float rounding = 14;
  float margin_x = 8, margin_top = 12, margin_bottom = 12;
};
// A band above the screen's cards that tells of something found (a newer release, a backup):
// a fill of its own, no border, one line high.
inline CardLook notice_look(Colour fill) {
  return CardLook{.fill = fill,
                  .border = std::nullopt,
                  .rounding = 10,
                  .margin_x = 14,
                  .margin_top = 8,
                  .margin_bottom = 8};
}
class Card {
 public:
  explicit Card(const CardLook& look);
  ~Card();
  // The width inside the margins.
  float inner_width() const { return inner_width_; }

 private:
  CardLook look_;
  ImVec2 origin_;
  float width_;
  float inner_width_;
};

// Called right after a window begins: its smoothed edges a pixel wide, not a unit (at a scale
// of 2 a unit-wide fringe would blur every line and border over two pixels).
void sharp_edges();

// `height` units of space, in addition to the item spacing.
void space(float height);

}  // namespace desk::ui
