#include "desk/ui/fonts.hpp"

#include <imgui.h>
#include <stb_truetype.h>

#include <cmath>

#include "common/text.hpp"

namespace desk::ui {
namespace {

// Where detail lines and the run log show text from outside, the common simplified Chinese
// set is there from the start.
bool shows_outside_text(float size) { return size == 13.0f || size == 13.5f; }

constexpr int kAtlasWidth = 2048;

// The atlas keeps no pointer into the file's bytes after this, and frees nothing of ours.
void forget_inputs(ImFontAtlas* atlas) {
  for (ImFontConfig& config : atlas->ConfigData) config.FontDataOwnedByAtlas = false;
  atlas->ClearInputData();
}

}  // namespace

bool is_usable_font(std::string_view bytes) {
  auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  int offset = stbtt_GetFontOffsetForIndex(data, 0);
  if (offset < 0 || static_cast<std::size_t>(offset) >= bytes.size()) return false;
  stbtt_fontinfo info;
  return stbtt_InitFont(&info, data, offset) != 0;
}

Fonts::Fonts(std::optional<FontChoice> choice) : choice_(std::move(choice)) {}

void Fonts::add_text(std::string_view text) {
  std::string valid = lossy_utf8(text);
  for (std::size_t pos = 0; pos < valid.size();) {
    char32_t c = next_code_point(valid, pos);
    if (c >= 0x20 && c <= 0xFFFF) glyphs_.insert(c);  // the atlas holds the basic plane
  }
}

bool Fonts::build() {
  if (!choice_) {
    build_atlas();
    return true;
  }
  std::string& bytes = choice_->bytes;
  if (bytes.empty()) {
    auto again = read_font_file(choice_->path, is_usable_font);
    if (!again) {  // gone or changed since start-up: the glyphs it had are all there will be
      not_in_file_.merge(asked_);
      asked_.clear();
      return false;
    }
    bytes = std::move(*again);
  }
  auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  stbtt_fontinfo info;
  stbtt_InitFont(&info, data, stbtt_GetFontOffsetForIndex(data, 0));
  bool grew = fonts_[0] == nullptr;
  for (char32_t c : asked_) {
    bool in_file = stbtt_FindGlyphIndex(&info, static_cast<int>(c)) != 0;
    (in_file ? glyphs_ : not_in_file_).insert(c);
    grew = grew || in_file;
  }
  asked_.clear();
  if (grew) build_atlas();
  std::string().swap(bytes);  // 5 to 20 MiB that only a build reads
  return grew;
}

void Fonts::build_atlas() {
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  forget_inputs(atlas);
  atlas->Clear();
  atlas->TexDesiredWidth = kAtlasWidth;
  atlas->Flags |= ImFontAtlasFlags_NoPowerOfTwoHeight;  // no rows left empty
  if (!choice_) {
    for (std::size_t i = 0; i < kTextSizes.size(); ++i) {
      ImFontConfig config;
      config.SizePixels = kTextSizes[i];
      fonts_[i] = atlas->AddFontDefault(&config);
    }
    atlas->Build();
    forget_inputs(atlas);
    return;
  }
  ImVector<ImWchar> fixed_ranges, outside_ranges;  // read by the build only
  ImFontGlyphRangesBuilder fixed, outside;
  for (ImFontGlyphRangesBuilder* builder : {&fixed, &outside}) {
    builder->AddRanges(atlas->GetGlyphRangesDefault());
    for (char32_t c : glyphs_) builder->AddChar(static_cast<ImWchar>(c));
  }
  outside.AddRanges(atlas->GetGlyphRangesChineseSimplifiedCommon());
  fixed.BuildRanges(&fixed_ranges);
  outside.BuildRanges(&outside_ranges);
  std::string& bytes = choice_->bytes;
  for (std::size_t i = 0; i < kTextSizes.size(); ++i) {
    ImFontConfig config;
    config.FontDataOwnedByAtlas = true;  // not copied: one copy of the file serves every size
    // Chinese needs no sub-pixel placing; without it every glyph takes a third of the room.
    config.OversampleH = 1;
    config.PixelSnapH = true;
    std::snprintf(config.Name, sizeof config.Name, "%s", choice_->name.c_str());
    fonts_[i] = atlas->AddFontFromMemoryTTF(
        bytes.data(), static_cast<int>(bytes.size()), kTextSizes[i], &config,
        (shows_outside_text(kTextSizes[i]) ? outside_ranges : fixed_ranges).Data);
  }
  atlas->Build();
  forget_inputs(atlas);
}

ImFont* Fonts::at(float size) const {
  for (std::size_t i = 0; i < kTextSizes.size(); ++i) {
    if (std::fabs(kTextSizes[i] - size) < 0.01f) return fonts_[i];
  }
  return fonts_[4];  // 14
}

void Fonts::note(std::string_view text, float size) {
  if (!choice_) return;
  const ImFont* font = at(size);
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t c = next_code_point(text, pos);
    if (c < 0x20 || c > 0xFFFF) continue;
    if (font != nullptr && font->FindGlyphNoFallback(static_cast<ImWchar>(c)) != nullptr) continue;
    if (!not_in_file_.contains(c)) asked_.insert(c);
  }
}

}  // namespace desk::ui
