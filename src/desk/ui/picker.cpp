// The edition picker: group tabs, the cards of the group's editions, the engine and
// download-only row, and the backup row (on the Usb screen the disk row in its place).

#include <algorithm>

#include "common/progress_text.hpp"
#include "desk/tab_strip.hpp"
#include "desk/ui/screens.hpp"
#include "desk/texts.hpp"

namespace desk::ui {
namespace {

// 52 in all: the 40 in the middle is the height of the text area, which draw_card_text and the
// "select" button also write as a plain 40.
constexpr float kCardHeight = 6 + 40 + 6;
// Used both as the list's item spacing and in the clipper's row height, which have to agree.
constexpr float kCardGap = 2;
constexpr float kEngineRowHeight = 30;
constexpr float kPlaceRowHeight = 26;
constexpr float kDiskRowHeight = 28;

// The colour a fit's line is drawn in.
Colour fit_colour(Verdict verdict) {
  switch (verdict) {
    case Verdict::Fits:
      return palette::kGreen;
    case Verdict::Caveats:
      return palette::kAmber;
    case Verdict::Refused:
    case Verdict::NoSource:
      return palette::kRed;
    case Verdict::Unusable:
    case Verdict::Unknown:
      break;
  }
  return palette::kMuted;
}

// Draws the bar from left to right with x as the running position: back arrow, the tabs in view,
// forward arrow. The strip decides how many tabs fit and which comes first; a click is queued and
// changes the app later, so this frame keeps one layout throughout.
void draw_tabs(const DeskApp& app, Ui& ui, std::size_t selected, float width) {
  const std::vector<std::string>& groups = app.groups.names;
  ImVec2 origin = ImGui::GetCursorScreenPos();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const float margin = 4, height = 32;
  TabStrip strip = TabStrip::lay_out(groups.size(), width - 2 * margin, app.first_tab);
  draw->AddRectFilled(origin, ImVec2(origin.x + width, origin.y + height + 2 * margin),
                      u32(palette::kTabBar), 10);
  float x = origin.x + margin;
  // Draws at x and then moves x on, so the calls have to come in screen order. The target tab is
  // captured by value because the action runs after this function has returned.
  auto arrow = [&](const char* id, const char* label, bool enabled, std::size_t first) {
    ImGui::SetCursorScreenPos(ImVec2(x, origin.y + margin));
    ButtonLook look;
    look.label = enabled ? palette::kText : palette::kBorder;
    look.min_size = ImVec2(TabStrip::kArrowWidth, height);
    look.enabled = enabled;
    if (button(ui, id, label, look))
      ui.actions.raise([first](DeskApp& a) { a.show_tabs_from(first); });
    x += TabStrip::kArrowWidth + TabStrip::kGap;
  };
  if (strip.arrows) {
    // Goes back by one stripful without wrapping below zero: with 5 shown, first 7 goes to 2, and
    // first 2 goes to 0.
    arrow("tabs_back", texts::kTabsBack, strip.first > 0,
          strip.first - std::min(strip.first, strip.shown));
  }
  const float padding = ImGui::GetStyle().FramePadding.x;
  for (std::size_t i = strip.first; i < strip.first + strip.shown; ++i) {
    ImGui::SetCursorScreenPos(ImVec2(x, origin.y + margin));
    bool chosen = i == selected;
    ButtonLook look;
    look.label = chosen ? palette::kText : palette::kMuted;
    if (chosen) {
      look.fill = palette::kWhite;
      look.border = palette::kBorder;
    }
    look.min_size = ImVec2(strip.tab_width, height);
    // A long name is cut to its tab, never drawn over the next one.
    std::string label =
        fit_to_width(groups[i], strip.tab_width - 2 * padding,
                     [&](std::string_view part) { return text_size(ui, look.label_size, part).x; });
    // The tabs share the id "tab", so the index is what tells them apart to the toolkit.
    ImGui::PushID(static_cast<int>(i));
    ImGui::PushClipRect(ImVec2(x, origin.y),
                        ImVec2(x + strip.tab_width, origin.y + height + 2 * margin), true);
    if (button(ui, "tab", label, look)) ui.actions.raise([i](DeskApp& a) { a.select_group(i); });
    ImGui::PopClipRect();
    ImGui::PopID();
    x += strip.tab_width + TabStrip::kGap;
  }
  if (strip.arrows) {
    // The furthest start that still fills the strip: of 12 tabs with 5 shown it is 7, so going
    // forward from 5 gives 7 and not 10. The subtraction needs shown to be no more than the number
    // of groups.
    std::size_t last_first = groups.size() - strip.shown;
    arrow("tabs_forward", texts::kTabsForward, strip.first < last_first,
          std::min(strip.first + strip.shown, last_first));
  }
  // The buttons moved the cursor about, so the bar is entered into the layout once more as a
  // single item of its full size.
  ImGui::SetCursorScreenPos(origin);
  ImGui::Dummy(ImVec2(width, height + 2 * margin));
}

// The card's title, with its recommendation, and beneath it the architecture and what this
// computer says of the edition, in `room` from `area` on.
void draw_card_text(Ui& ui, const Edition& edition, const EditionFit& fit, bool for_stick,
                    bool recommended, ImVec2 area, float room) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  // Makes the measuring function fit_to_width asks for. The size is captured by value, since the
  // returned function outlives this parameter.
  auto measure = [&](float size) {
    return [&ui, size](std::string_view part) { return text_size(ui, size, part).x; };
  };
  float title_room = room;
  // The 20 is the gap of 8 after the title plus the tag's inner margins of 6 on both sides, as
  // drawn below.
  if (recommended) title_room -= text_size(ui, 11, texts::kRecommended).x + 20;
  // A local image's tab names its file: the card names the edition alone.
  std::string title =
      fit_to_width(edition.file.empty() ? edition.group + " " + edition.name : edition.name,
                   title_room, measure(15));
  ImGui::SetCursorScreenPos(area);
  text(ui, 15, palette::kText, title);
  if (recommended) {
    // Measured from the title as cut, so the tag follows the visible text and stays within the
    // room set aside for it.
    ImVec2 at(area.x + text_size(ui, 15, title).x + 8, area.y + 1);
    ImVec2 label = text_size(ui, 11, texts::kRecommended);
    draw->AddRectFilled(at, ImVec2(at.x + label.x + 12, at.y + label.y + 4),
                        u32(palette::kGreenSoft), 6);
    place_text(ui, 11, palette::kGreen, texts::kRecommended, ImVec2(at.x + 6, at.y + 2));
  }
  // The second line is set from the bottom of the 40-high area: a text 12 high starts 27 below the
  // top.
  ImVec2 line(area.x, area.y + 40 - text_size(ui, 12, "A").y - 1);
  // A local image says its language and build too.
  std::string about = edition.arch;
  // An image with a problem shows its architecture alone.
  if (!edition.file.empty() && edition.problem.empty()) {
    if (!edition.language.empty()) about += texts::kCardLineJoin + edition.language;
    if (edition.build != 0)
      about +=
          texts::kCardLineJoin + std::string(texts::kLanguageBuild) + std::to_string(edition.build);
  }
  // The architecture line gets the whole room first, and the verdict below has to make do with
  // what is left of it.
  std::string arch = fit_to_width(about, room, measure(12));
  ImGui::SetCursorScreenPos(line);
  text(ui, 12, palette::kMuted, arch);
  // A stick starts another computer: what it starts on, not this computer's verdict.
  std::string verdict = for_stick ? stick_line(edition) : fit_line(fit);
  // Three pieces side by side, since the verdict has its own colour: the architecture, the joiner,
  // then the verdict cut to the remaining room. That room is held at zero when the first two
  // already fill the line.
  if (!verdict.empty()) {
    float used = text_size(ui, 12, arch + texts::kCardLineJoin).x;
    ImGui::SetCursorScreenPos(ImVec2(line.x + text_size(ui, 12, arch).x, line.y));
    text(ui, 12, palette::kMuted, texts::kCardLineJoin);
    ImGui::SetCursorScreenPos(ImVec2(line.x + used, line.y));
    text(ui, 12, for_stick ? palette::kMuted : fit_colour(fit.verdict),
         fit_to_width(verdict, std::max(0.0f, room - used), measure(12)));
  }
}

// Here index is the edition's place in app.editions, not its row in the list; the queued actions
// hand that same number back to the app.
void draw_edition_card(const DeskApp& app, Ui& ui, std::size_t index,
                       std::optional<std::size_t> recommended_index) {
  const Edition& edition = app.editions[index];
  bool selected = index == app.selected_edition;
  bool running = app.run_state == RunState::Running;
  bool usb = app.screen == Screen::Usb;
  EditionFit fit = app.fit_of(index);
  // A USB disk starts another computer: this one's fit refuses nothing there.
  const bool sourced = fit.verdict != Verdict::NoSource && fit.verdict != Verdict::Unusable;
  // A refused edition can thus be written to a chosen USB disk but not installed here, while one
  // without a source or an unusable one is barred on both screens.
  bool installable = usb ? sourced && app.chosen_usb_disk() != nullptr
                         : sourced && fit.verdict != Verdict::Refused;
  // "action" and "select" occur in every card, so the edition's index keeps their ids distinct.
  ImGui::PushID(static_cast<int>(index));
  ImVec2 origin = ImGui::GetCursorScreenPos();
  float width = ImGui::GetContentRegionAvail().x;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  if (selected) {
    draw->AddRectFilled(origin, ImVec2(origin.x + width, origin.y + kCardHeight),
                        u32(palette::kAccentSoft), 10);
  }
  // Badge.
  ImVec2 badge(origin.x + 8, origin.y + (kCardHeight - 36) / 2);
  // The badge is 36 square in a card 52 high, which leaves 8 above and below.
  draw->AddRectFilled(badge, ImVec2(badge.x + 36, badge.y + 36),
                      u32(selected ? palette::kAccent : palette::kBadge), 8);
  centre_text(ui, 12, selected ? palette::kWhite : palette::kText, edition_badge(edition.group),
              badge, ImVec2(36, 36));

  // The action button at the right end.
  const char* action = usb ? texts::kWriteUsb : texts::kInstallThis;
  ButtonLook look;
  look.label = palette::kWhite;
  look.fill = palette::kAccent;
  look.disabled_fill = palette::kActionDisabled;
  look.min_size = ImVec2(112, 34);
  look.enabled = !running && installable;
  // Worked out before the button is drawn, because its left edge and the room for the text both
  // follow from it. A label wider than the minimum of 112 moves the left edge further left, and
  // the right margin stays 8.
  float button_width =
      std::max(112.0f, text_size(ui, 13, action).x + 2 * ImGui::GetStyle().FramePadding.x);
  float button_x = origin.x + width - 8 - button_width;
  ImGui::SetCursorScreenPos(ImVec2(button_x, origin.y + (kCardHeight - 34) / 2));
  if (button(ui, "action", action, look))
    ui.actions.raise([index](DeskApp& a) { a.install(index); });

  // Between them, the clickable text area.
  float area_x = badge.x + 36 + 12;
  ImVec2 area(area_x, origin.y + 6);
  ImGui::SetCursorScreenPos(area);
  // The area stops 12 short of the action button, so a click falls to one of the two. The toolkit
  // asserts on an invisible button of zero width, hence the least width of 1 in a narrow window.
  if (ImGui::InvisibleButton("select", ImVec2(std::max(1.0f, button_x - 12 - area_x), 40)))
    ui.actions.raise([index](DeskApp& a) { a.select_edition(index); });
  // With no recommendation the optional is empty and equals no index, so no card gets the tag.
  draw_card_text(ui, edition, fit, usb, recommended_index == index, area, button_x - 12 - area_x);
  // Leaves one item of exactly kCardHeight whatever was drawn inside; the clipper in draw_picker
  // reckons with that height.
  ImGui::SetCursorScreenPos(origin);
  ImGui::Dummy(ImVec2(width, kCardHeight));
  ImGui::PopID();
}

void draw_engine_row(const DeskApp& app, Ui& ui) {
  const float row = kEngineRowHeight;
  float y = ImGui::GetCursorPosY();
  // Centres an item of the given height in the row: one 28 high starts 1 below the top of 30. It
  // has to follow SameLine, which sets the cursor's height back to that of the line before.
  auto centre = [&](float height) { ImGui::SetCursorPosY(y + (row - height) / 2); };
  centre(text_size(ui, 13, texts::kDownload).y);
  text(ui, 13, palette::kMuted, texts::kDownload);
  for (unsigned i = 0; i < 3; ++i) {
    ImGui::SameLine(0, i == 0 ? 4 : ImGui::GetStyle().ItemSpacing.x);
    centre(28);
    bool chosen = app.engine == i;
    ButtonLook look;
    look.label = chosen ? palette::kAccent : palette::kText;
    if (chosen) look.fill = palette::kAccentSoft;
    look.min_size = ImVec2(52, 28);
    ImGui::PushID(static_cast<int>(i));
    if (button(ui, "engine", texts::kEngineButtons[i], look))
      ui.actions.raise([i](DeskApp& a) { a.set_engine(i); });
    ImGui::PopID();
  }
  ImGui::SameLine(0, 12);
  centre(30);
  ButtonLook only;
  only.fill = palette::kDownloadOnly;
  only.border = palette::kBorder;
  only.min_size = ImVec2(76, 30);
  const Verdict verdict = app.fit_of(app.selected_edition).verdict;
  // A refused edition can still be downloaded; what stops it is a running job, a missing source or
  // an unusable file.
  only.enabled = app.run_state != RunState::Running && verdict != Verdict::NoSource &&
                 verdict != Verdict::Unusable;
  // A file of the user's is not downloaded: it is read and staged.
  const char* label =
      app.is_local(app.selected_edition) ? texts::kPrepareImage : texts::kDownloadOnly;
  if (button(ui, "download_only", label, only))
    ui.actions.raise([](DeskApp& a) { a.download_only(); });
  // Any other image file of the user's, where the system has a dialog to choose it in.
  if (app.can_browse) {
    ImGui::SameLine(0, 8);
    centre(30);
    // Copies the look but sets its own condition: choosing a file does not depend on the selected
    // edition's verdict, just on no job running and no chosen image still being looked at.
    ButtonLook browse = only;
    browse.enabled = app.run_state != RunState::Running && !app.chosen_image.running;
    if (button(ui, "browse", texts::kBrowse, browse))
      ui.actions.raise([](DeskApp& a) { a.browse(); });
  }
}

void draw_backup_row(const DeskApp& app, Ui& ui) {
  ImGui::AlignTextToFramePadding();  // on the checkbox labels' baseline
  text(ui, 13, palette::kMuted, texts::kBackup);
  // Checkbox is the toolkit's own widget, so its font and colour are pushed around the loop and
  // its label is noted by hand for missing glyphs.
  ImGui::PushFont(ui.fonts.at(13));
  ImGui::PushStyleColor(ImGuiCol_Text, vec4(palette::kText));
  for (std::size_t i = 0; i < kBackupItems.size(); ++i) {
    ImGui::SameLine(0, i == 0 ? 4 : ImGui::GetStyle().ItemSpacing.x);
    // The widget flips this copy. The app's own value changes when the queued toggle is carried
    // out.
    bool ticked = app.backup_items[i];
    ui.fonts.note(kBackupItems[i].label, 13);
    if (ImGui::Checkbox(kBackupItems[i].label, &ticked))
      ui.actions.raise([i](DeskApp& a) { a.toggle_backup(i); });
  }
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

// The look of a row's 刷新 at its right end.
ButtonLook refresh_look(float width, float height, bool enabled) {
  ButtonLook look;
  look.fill = palette::kDownloadOnly;
  look.border = palette::kBorder;
  look.min_size = ImVec2(width, height);
  look.label_size = 12;
  look.enabled = enabled;
  return look;
}

// Beneath the backup row: where the backup would go, asked of the agent; when nowhere, why, and
// a way to ask again once a disk is plugged in. And when there is no PE bundle to stage, that.
struct PlaceLine {
  std::string text;
  Colour colour = palette::kMuted;
  // Set when a refresh button is to be drawn; place_room then narrows the text for it.
  bool refresh = false;
};
// Called twice a frame, by draw_picker to reserve the height and by draw_place_row to draw, so its
// result must depend on nothing but the app's state. The cases are tried in order: nothing ticked,
// check not finished, a destination, then a failure.
PlaceLine place_line(const DeskApp& app) {
  const PlanCheck& check = app.plan_check;
  std::string line;
  Colour colour = palette::kMuted;
  bool refresh = false;
  if (app.ticked_backup().empty()) {
    line = texts::kNoBackup;
  } else if (check.running || !check.result) {
    // Also taken while a new check runs over an older result, so an outdated destination is not
    // shown.
    line = texts::kCheckingBackup;
  } else if (check.result->backup_destination) {
    line = texts::kBackupGoesTo + *check.result->backup_destination + texts::kBackupNeeds +
           format_byte_count(check.result->backup_needed) + texts::kBackupAvailable +
           format_byte_count(check.result->backup_free) + texts::kBackupPlaceEnd;
  } else {
    // A failure of the check as a whole comes before a problem with the backup alone; when neither
    // is there, the general sentence below is used.
    const std::optional<FailedEvent>& problem =
        check.result->failed ? check.result->failed : check.result->backup_problem;
    line = problem && problem->kind == ErrorKind::NoBackupDestination ? std::string(texts::kOneDisk)
           : problem                                                  ? failure_sentence(*problem)
                     : std::string(texts::kFailedNoBackupPlace);
    colour = palette::kRed;
    refresh = true;
  }
  // Added to whichever line was chosen, even when a destination was found or nothing is ticked. It
  // turns the line red but brings no refresh button of its own.
  if (check.result && check.result->pe_problem && !check.running) {
    line = join_sentences(std::move(line), texts::kFailedNoPe);
    colour = palette::kRed;
  }
  return PlaceLine{std::move(line), colour, refresh};
}

constexpr float kRefreshWidth = 64;

// A line beneath the backup or the disk rows, wrapped: at least a row's height, more for a long
// one (the list above takes what it leaves).
float line_row_height(Ui& ui, std::string_view line, float room) {
  // A text 14 high keeps the least height of 26, and one of 28 needs 34.
  return std::max(kPlaceRowHeight, wrapped_height(ui, 12, line, room) + 6);
}
// With the button, a row 500 wide leaves 500 - 64 - 8 = 428 for the text. Measuring and drawing
// both have to use this width, or the line would wrap differently from the height reserved.
float place_room(const PlaceLine& line, float width) {
  return line.refresh ? width - kRefreshWidth - 8 : width;
}

void draw_line_row(Ui& ui, std::string_view line, Colour colour, float room, float width) {
  ImVec2 origin = ImGui::GetCursorScreenPos();
  float height = line_row_height(ui, line, room);
  // Centres the wrapped text in the row, which matters for a short line in the least height.
  ImGui::SetCursorScreenPos(
      ImVec2(origin.x, origin.y + (height - wrapped_height(ui, 12, line, room)) / 2));
  wrapped_text(ui, 12, colour, line, room);
  ImGui::SetCursorScreenPos(origin);
  ImGui::Dummy(ImVec2(width, height));
}

void draw_place_row(const DeskApp& app, Ui& ui, float width) {
  const PlanCheck& check = app.plan_check;
  PlaceLine line = place_line(app);
  const bool refresh = line.refresh;
  const float button_width = kRefreshWidth;
  ImVec2 origin = ImGui::GetCursorScreenPos();
  draw_line_row(ui, line.text, line.colour, place_room(line, width), width);
  // The button is drawn back at the row's top right, over space already laid out, so the cursor
  // below the row is kept and restored afterwards.
  ImVec2 after = ImGui::GetCursorScreenPos();
  if (refresh) {
    ImGui::SetCursorScreenPos(ImVec2(origin.x + width - button_width, origin.y));
    if (button(ui, "refresh_place", texts::kRefresh,
               refresh_look(button_width, kPlaceRowHeight, !check.running)))
      ui.actions.raise([](DeskApp& a) { a.refresh_check(); });
    ImGui::SetCursorScreenPos(after);
  }
}

// The Usb screen's rows in the backup rows' place: the disks to choose from (none chosen until
// one is clicked) with a way to list them again, then what the write will erase.
void draw_disk_rows(const DeskApp& app, Ui& ui, float width) {
  const UsbDisks& listed = app.usb_disks;
  ImVec2 origin = ImGui::GetCursorScreenPos();
  const float button_width = 64;
  place_text(
      ui, 13, palette::kMuted, texts::kUsbDisk,
      ImVec2(origin.x, origin.y + (kDiskRowHeight - text_size(ui, 13, texts::kUsbDisk).y) / 2));
  float x = origin.x + text_size(ui, 13, texts::kUsbDisk).x + 8;
  // Where the status line or the disk chips must end, 8 before the refresh button.
  const float right = origin.x + width - button_width - 8;
  std::string line;
  Colour colour = palette::kMuted;
  // An empty line after these cases means there is a result with at least one disk. The else
  // branch further down reads the result on that ground, so the texts set here must not be empty.
  if (!listed.result) {
    line = texts::kFindingDisks;
  } else if (listed.result->failed) {
    line = texts::kDiskListFailed + failure_sentence(*listed.result->failed);
    colour = palette::kRed;
  } else if (listed.result->disks.empty()) {
    line = texts::kNoDisks;
  }
  if (!line.empty()) {
    std::string shown = fit_to_width(
        line, right - x, [&](std::string_view part) { return text_size(ui, 12, part).x; });
    place_text(ui, 12, colour, shown,
               ImVec2(x, origin.y + (kDiskRowHeight - text_size(ui, 12, shown).y) / 2));
  } else {
    const float padding = ImGui::GetStyle().FramePadding.x;
    for (std::size_t i = 0; i < listed.result->disks.size(); ++i) {
      const UsbDisk& disk = listed.result->disks[i];
      // Compared by the disk's id and not its place in the list, so the choice holds when a new
      // listing has another order.
      bool chosen = app.chosen_disk == disk.id;
      ButtonLook look;
      look.label = chosen ? palette::kAccent : palette::kText;
      look.fill = chosen ? palette::kAccentSoft : palette::kDownloadOnly;
      look.border = chosen ? palette::kAccent : palette::kBorder;
      look.label_size = 12;
      look.enabled = app.run_state != RunState::Running;
      // As many chips as fit, each cut to what is left of the row.
      float room = right - x;
      // Under 60 a chip would have hardly any room for its label, so this disk and those after it
      // are not drawn.
      if (room < 60) break;
      std::string label = fit_to_width(disk.label, room - 2 * padding, [&](std::string_view part) {
        return text_size(ui, 12, part).x;
      });
      // The label was cut to fit, and the minimum also holds the chip itself to the space before
      // the refresh button.
      float chip = std::min(room, text_size(ui, 12, label).x + 2 * padding);
      look.min_size = ImVec2(chip, kDiskRowHeight);
      ImGui::SetCursorScreenPos(ImVec2(x, origin.y));
      ImGui::PushID(static_cast<int>(i));
      if (button(ui, "disk", label, look)) {
        // Copied, as the disk belongs to a listing that may have been replaced by the time the
        // action runs.
        std::string id = disk.id;
        ui.actions.raise([id](DeskApp& a) { a.choose_disk(id); });
      }
      ImGui::PopID();
      x += chip + 8;
    }
  }
  ImGui::SetCursorScreenPos(ImVec2(origin.x + width - button_width, origin.y));
  if (button(ui, "refresh_disks", texts::kRefresh,
             refresh_look(button_width, kDiskRowHeight,
                          !listed.running && app.run_state != RunState::Running)))
    ui.actions.raise([](DeskApp& a) { a.refresh_disks(); });
  // The row counts as one item of fixed height, the one draw_picker reserves for it.
  ImGui::SetCursorScreenPos(origin);
  ImGui::Dummy(ImVec2(width, kDiskRowHeight));

  // What the write will erase, or that a disk is to be chosen; and a missing PE bundle.
  space(2);
  std::string what = usb_disk_line(app);
  const PlanCheck& check = app.plan_check;
  // Red as soon as a disk is chosen, since the line then tells what will be lost, or when a
  // finished check found a problem with the PE bundle.
  Colour what_colour = app.chosen_usb_disk() != nullptr ||
                               (check.result && check.result->pe_problem && !check.running)
                           ? palette::kRed
                           : palette::kMuted;
  draw_line_row(ui, what, what_colour, width, width);
}

}  // namespace

// Draws the card from top to bottom, but must know the height of the rows beneath the list before
// it can size the list. It therefore adds them up first and draws them afterwards.
void draw_picker(const DeskApp& app, Ui& ui) {
  const EditionGroups& groups = app.groups;
  if (groups.names.empty()) return;
  // The selected group may lie past the end once there are fewer groups. The return above keeps
  // size() - 1 from wrapping round.
  std::size_t selected = std::min(app.selected_group, groups.names.size() - 1);
  CardLook look{.margin_x = 14, .margin_top = 12, .margin_bottom = 12};
  Card card(look);
  float width = card.inner_width();
  draw_tabs(app, ui, selected, width);
  space(10);

  const std::vector<std::size_t>& shown = groups.members[selected];
  // Three cards need 3 * 52 + 2 * 2 = 160. An empty group is taken apart because its size less one
  // would wrap round.
  float content = shown.size() * kCardHeight + (shown.empty() ? 0 : (shown.size() - 1) * kCardGap);
  // The list takes what the rows below it and the card's margin leave of the panel, so that
  // the card ends at the panel's margin.
  const ImGuiStyle& style = ImGui::GetStyle();
  // Mirrors, term by term, what is drawn after the list: a gap of 8, the rule of 1, a gap of 4 and
  // the engine row, with the style's spacing between items. A change to those rows or gaps has to
  // be made here too, or the card misses the panel's margin.
  float below = style.ItemSpacing.y + 8 + 1 + style.ItemSpacing.y + 4 + kEngineRowHeight;
  if (app.screen == Screen::Reinstall) {
    below += style.ItemSpacing.y + 6 + ImGui::GetFontSize() + 2 * style.FramePadding.y;  // backups
    PlaceLine place = place_line(app);
    below += style.ItemSpacing.y + 2 + line_row_height(ui, place.text, place_room(place, width));
  } else {
    below += style.ItemSpacing.y + 6 + kDiskRowHeight;  // the disks
    below += style.ItemSpacing.y + 2 + line_row_height(ui, usb_disk_line(app), width);
  }
  below += look.margin_bottom;
  // With 10 cards (538) and 700 left, of which 200 go to the rows, the list is 500 high and
  // scrolls. With 300 left it keeps 160, and two cards take just their 106.
  float height = std::min(content, std::max(160.0f, ImGui::GetContentRegionAvail().y - below));
  // The toolkit reads a height of 0 as the rest of the window, so an empty group gets 1.
  ImGui::BeginChild("editions", ImVec2(width, std::max(height, 1.0f)), false);
  sharp_edges();
  // Makes the cards advance by 54, the row height given to the clipper; with another spacing the
  // rows would drift from where it expects them.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, kCardGap));
  // Only the cards in view are drawn: a group may hold hundreds.
  ImGuiListClipper clipper;
  clipper.Begin(static_cast<int>(shown.size()), kCardHeight + kCardGap);
  std::optional<std::size_t> recommended = app.recommended();
  while (clipper.Step()) {
    // The clipper counts rows of this group, and shown turns a row into an index in app.editions.
    for (int row = clipper.DisplayStart; row < clipper.DisplayEnd; ++row)
      draw_edition_card(app, ui, shown[static_cast<std::size_t>(row)], recommended);
  }
  ImGui::PopStyleVar();
  ImGui::EndChild();

  space(8);
  // A line on the draw list takes no room, so the item after it reserves the 1 counted in the sum
  // above.
  ImVec2 line = ImGui::GetCursorScreenPos();
  ImGui::GetWindowDrawList()->AddLine(line, ImVec2(line.x + width, line.y), u32(palette::kBorder));
  ImGui::Dummy(ImVec2(width, 1));
  space(4);
  draw_engine_row(app, ui);
  // The same two branches as in the height sum, with the same gaps of 6 and 2.
  if (app.screen == Screen::Reinstall) {
    space(6);
    draw_backup_row(app, ui);
    space(2);
    draw_place_row(app, ui, width);
  } else {
    space(6);
    draw_disk_rows(app, ui, width);
  }
}

}  // namespace desk::ui
