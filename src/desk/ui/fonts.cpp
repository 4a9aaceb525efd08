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

Fonts::Fonts(std::optional<FontChoice> choice)
    : choice_(std::move(choice)), atlas_(std::make_unique<ImFontAtlas>()) {
  // What the toolkit draws for a glyph the atlas lacks.
  glyphs_.add_fixed("\uFFFD?");
}

Fonts::~Fonts() = default;

void Fonts::set_scale(float scale) {
  if (scale == scale_) return;
  scale_ = scale;
  scale_changed_ = true;
  prepared_.reset();
}

void Fonts::add_fixed(std::string_view text) { glyphs_.add_fixed(lossy_utf8(text)); }

void Fonts::add_outside(std::string_view text) { glyphs_.ask_text(text); }

void Fonts::prepare() { prepared_ = next_atlas(); }

Fonts::Next Fonts::next_atlas() {
  bool first = fonts_[0] == nullptr;
  if (choice_) {
    std::string& bytes = choice_->bytes;
    if (bytes.empty()) {
      auto again = read_font_file(choice_->path, is_usable_font);
      if (!again) {  // gone or changed since start-up: the glyphs it had are all there will be
        glyphs_.leave_out_asked();
        return {};
      }
      bytes = std::move(*again);
    }
    auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    stbtt_fontinfo info;
    stbtt_InitFont(&info, data, stbtt_GetFontOffsetForIndex(data, 0));
    bool grew = glyphs_.settle(
        [&](char32_t c) { return stbtt_FindGlyphIndex(&info, static_cast<int>(c)) != 0; });
    if (!grew && !first && !scale_changed_) {
      std::string().swap(bytes);
      return {};
    }
  }
  return {true, build_atlas()};
}

bool Fonts::build(const Upload& upload) {
  bool first = fonts_[0] == nullptr;
  Next prepared = prepared_ ? std::move(*prepared_) : next_atlas();
  prepared_.reset();
  if (!prepared.offered) return false;
  std::unique_ptr<ImFontAtlas> next = std::move(prepared.atlas);
  bool taken = next != nullptr && upload(*next);
  if (!taken && first && glyphs_.outside_count() > 0) {
    // No atlas to keep yet: the program's own texts at least.
    glyphs_.refuse_last();
    next = build_atlas();
    taken = next != nullptr && upload(*next);
  }
  if (choice_) std::string().swap(choice_->bytes);  // 5 to 20 MiB that only a build reads
  if (!taken) {
    glyphs_.refuse_last();
    if (!first) scale_ = built_scale_;  // the old atlas, sharp at its own scale, drawn on
    scale_changed_ = false;
    return false;
  }
  scale_changed_ = false;
  built_scale_ = scale_;
  for (std::size_t i = 0; i < kTextSizes.size(); ++i) {
    fonts_[i] = next->Fonts[static_cast<int>(i)];
    fonts_[i]->Scale = 1.0f / scale_;  // rasterised in pixels, laid out in units
  }
  if (ImGui::GetCurrentContext() != nullptr && ImGui::GetIO().Fonts == atlas_.get())
    ImGui::GetIO().Fonts = next.get();
  atlas_ = std::move(next);
  return true;
}

std::unique_ptr<ImFontAtlas> Fonts::build_atlas() {
  auto atlas = std::make_unique<ImFontAtlas>();
  atlas->TexDesiredWidth = kAtlasWidth * static_cast<int>(std::ceil(scale_));
  atlas->Flags |= ImFontAtlasFlags_NoPowerOfTwoHeight;  // no rows left empty
  // Between whole scales glyphs are moved onto whole pixels after layout, told from shapes by
  // their texture place: lines then take none from the atlas.
  if (scale_ != std::floor(scale_)) atlas->Flags |= ImFontAtlasFlags_NoBakedLines;
  ImVector<ImWchar> fixed_ranges, outside_ranges;  // read by the build below
  if (!choice_) {
    for (float size : kTextSizes) {
      ImFontConfig config;
      config.SizePixels = size * scale_;
      atlas->AddFontDefault(&config);
    }
  } else {
    ImFontGlyphRangesBuilder fixed, outside;
    for (ImFontGlyphRangesBuilder* builder : {&fixed, &outside}) {
      builder->AddRanges(atlas->GetGlyphRangesDefault());
      for (char32_t c : glyphs_.glyphs()) builder->AddChar(static_cast<ImWchar>(c));
    }
    outside.AddRanges(atlas->GetGlyphRangesChineseSimplifiedCommon());
    fixed.BuildRanges(&fixed_ranges);
    outside.BuildRanges(&outside_ranges);
    std::string& bytes = choice_->bytes;
    for (float size : kTextSizes) {
      ImFontConfig config;
      config.FontDataOwnedByAtlas = true;  // not copied: one copy of the file serves every size
      // Chinese needs no sub-pixel placing; without it every glyph takes a third of the room.
      config.OversampleH = 1;
      config.PixelSnapH = true;
      std::snprintf(config.Name, sizeof config.Name, "%s", choice_->name.c_str());
      atlas->AddFontFromMemoryTTF(bytes.data(), static_cast<int>(bytes.size()), size * scale_,
                                  &config,
                                  (shows_outside_text(size) ? outside_ranges : fixed_ranges).Data);
    }
  }
  bool built = atlas->Build();
  forget_inputs(atlas.get());
  return built ? std::move(atlas) : nullptr;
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
    if (!GlyphSet::drawable(c) || glyphs_.left_out(c)) continue;
    if (font != nullptr && font->FindGlyphNoFallback(static_cast<ImWchar>(c)) != nullptr) continue;
    glyphs_.ask(c);
  }
}

}  // namespace desk::ui
