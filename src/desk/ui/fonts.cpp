#include "desk/ui/fonts.hpp"

#include <imgui.h>
#include <stb_truetype.h>

#include <cmath>
#include <memory>
#include <vector>

#include "common/text.hpp"

namespace desk::ui {
namespace {

// Where detail lines and the run log show text from outside, the common simplified Chinese
// set is there from the start.
bool shows_outside_text(float size) { return size == 13.0f || size == 13.5f; }

constexpr int kAtlasWidth = 2048;

}  // namespace

struct Fonts::State {
  stbtt_fontinfo info{};
  std::array<ImVector<ImWchar>, 2> ranges;  // fixed texts; and with the common Chinese set
};

bool is_usable_font(std::string_view bytes) {
  auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  int offset = stbtt_GetFontOffsetForIndex(data, 0);
  if (offset < 0 || static_cast<std::size_t>(offset) >= bytes.size()) return false;
  stbtt_fontinfo info;
  return stbtt_InitFont(&info, data, offset) != 0;
}

Fonts::Fonts(std::optional<FontChoice> choice)
    : choice_(std::move(choice)), state_(std::make_unique<State>()) {
  if (choice_) {
    auto* data = reinterpret_cast<const unsigned char*>(choice_->bytes.data());
    stbtt_InitFont(&state_->info, data, stbtt_GetFontOffsetForIndex(data, 0));
  }
}

Fonts::~Fonts() = default;

void Fonts::add_text(std::string_view text) {
  std::string valid = lossy_utf8(text);
  for (std::size_t pos = 0; pos < valid.size();) {
    char32_t c = next_code_point(valid, pos);
    if (c >= 0x20 && c <= 0xFFFF) glyphs_.insert(c);  // the atlas holds the basic plane
  }
}

// The atlas copies a font's bytes unless it is told it owns them, and then frees them: it is
// told so, to share one copy among the sizes, and untold before it could free our buffer.
void Fonts::release_font_bytes() {
  for (ImFontConfig& config : ImGui::GetIO().Fonts->ConfigData) config.FontDataOwnedByAtlas = false;
}

int Fonts::build() {
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  release_font_bytes();
  atlas->Clear();
  atlas->TexDesiredWidth = kAtlasWidth;
  rebuild_needed_ = false;
  if (!choice_) {
    for (std::size_t i = 0; i < kTextSizes.size(); ++i) {
      ImFontConfig config;
      config.SizePixels = kTextSizes[i];
      fonts_[i] = atlas->AddFontDefault(&config);
    }
    atlas->Build();
    return atlas->TexHeight;
  }
  auto& ranges = state_->ranges;  // read by the build, so kept beside the atlas
  ImFontGlyphRangesBuilder fixed, outside;
  for (ImFontGlyphRangesBuilder* builder : {&fixed, &outside}) {
    builder->AddRanges(atlas->GetGlyphRangesDefault());
    for (char32_t c : glyphs_) builder->AddChar(static_cast<ImWchar>(c));
  }
  outside.AddRanges(atlas->GetGlyphRangesChineseSimplifiedCommon());
  ranges[0].clear();
  ranges[1].clear();
  fixed.BuildRanges(&ranges[0]);
  outside.BuildRanges(&ranges[1]);
  for (std::size_t i = 0; i < kTextSizes.size(); ++i) {
    ImFontConfig config;
    config.FontDataOwnedByAtlas = true;  // not copied: one copy of the file serves every size
    // Chinese needs no sub-pixel placing; without it every glyph takes a third of the room.
    config.OversampleH = 1;
    config.PixelSnapH = true;
    std::snprintf(config.Name, sizeof config.Name, "%s", choice_->name.c_str());
    fonts_[i] = atlas->AddFontFromMemoryTTF(
        choice_->bytes.data(), static_cast<int>(choice_->bytes.size()), kTextSizes[i], &config,
        ranges[shows_outside_text(kTextSizes[i]) ? 1 : 0].Data);
  }
  atlas->Build();
  return atlas->TexHeight;
}

ImFont* Fonts::at(float size) const {
  for (std::size_t i = 0; i < kTextSizes.size(); ++i) {
    if (std::fabs(kTextSizes[i] - size) < 0.01f) return fonts_[i];
  }
  return fonts_[4];  // 14
}

void Fonts::note(std::string_view text) {
  if (!choice_) return;
  const ImFont* probe = fonts_[0];
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t c = next_code_point(text, pos);
    if (c < 0x20 || c > 0xFFFF || glyphs_.contains(c)) continue;
    if (probe != nullptr && probe->FindGlyphNoFallback(static_cast<ImWchar>(c)) != nullptr) continue;
    if (stbtt_FindGlyphIndex(&state_->info, static_cast<int>(c)) == 0) continue;  // not in the file
    glyphs_.insert(c);
    rebuild_needed_ = true;
  }
}

}  // namespace desk::ui
