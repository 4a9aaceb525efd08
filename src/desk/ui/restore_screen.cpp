// The restore after a reinstall: the card that offers a backup found, the 恢复备份 screen (the
// backups, the items, the restore's progress and its result) and its question.

#include <algorithm>

#include "common/progress_text.hpp"
#include "desk/agent_run.hpp"
#include "desk/restore_flow.hpp"
#include "desk/texts.hpp"
#include "desk/ui/screens.hpp"

namespace desk::ui {

namespace {

// Draws what the user sees of a restore: the card offering a found backup, the screen to choose
// and follow one, and the question before it starts. Everything is read from a const DeskApp, and
// clicks only queue actions, so a choice shows from the next frame on. draw_restore_screen waits
// for the search result, draws the list and the chosen backup's items, then either the progress or
// the buttons with the last outcome. Its start button asks first; the run is confirmed in
// draw_restore_question.
ButtonLook accent_look(float width, float height) {
  ButtonLook look;
  look.label = palette::kWhite;
  look.fill = palette::kAccent;
  look.min_size = ImVec2(width, height);
  look.disabled_fill = palette::kActionDisabled;
  return look;
}

ButtonLook plain_look(float width, float height) {
  ButtonLook look;
  look.fill = palette::kDownloadOnly;
  look.border = palette::kBorder;
  look.min_size = ImVec2(width, height);
  return look;
}

// Tells which flow the app is on, not that it is running: it can hold after the run has ended, so
// callers test run_state as well.
bool restoring(const DeskApp& app) { return app.flow == Flow::Restore; }

constexpr float kBackupRowHeight = 52, kBackupRowGap = 4;

// One backup of the list: its time and place, whose, what and how large, and whether it can be
// restored; chosen by a click.
void draw_backup_row(const DeskApp& app, Ui& ui, std::size_t index, float width) {
  // The result is dereferenced unchecked: draw_restore_screen returns early without one, and
  // draw_backup_list keeps the index in range.
  const FoundBackup& backup = app.found_backups.result->backups[index];
  bool chosen = index == app.chosen_backup;
  ImVec2 at = ImGui::GetCursorScreenPos();
  const float height = kBackupRowHeight;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddRectFilled(at, ImVec2(at.x + width, at.y + height),
                      u32(chosen ? palette::kAccentSoft : palette::kSurface), 10);
  draw->AddRect(at, ImVec2(at.x + width, at.y + height),
                u32(chosen ? palette::kAccent : palette::kBorder), 10);
  // Each row's button is named "backup", so the index makes its ID unique.
  ImGui::PushID(static_cast<int>(index));
  // The button covers the whole row and draws nothing; the texts are placed over it afterwards.
  if (ImGui::InvisibleButton("backup", ImVec2(width, height)))
    ui.actions.raise([index](DeskApp& a) { a.choose_backup(index); });
  ImGui::PopID();
  std::string first = backup_date(backup) + "  " + shown_text(backup.volume) + "  " +
                      (backup.complete ? backup_contents(backup) : std::string());
  place_text(ui, 14, palette::kText, first, ImVec2(at.x + 14, at.y + 8));
  std::string second;
  Colour colour = palette::kMuted;
  if (!backup.complete) {
    second = texts::kNotWhole + shown_text(backup.problem);
    colour = palette::kRed;
  } else {
    // A computer PC1 with user Ann gives the prefix, then "PC1 / Ann", then the other-computer
    // note if it applies. Without a computer name all of this is left out, though the amber colour
    // below still marks another computer's backup.
    if (!backup.computer.empty())
      second = texts::kBackupFrom + shown_text(backup.computer) +
               (backup.user.empty() ? "" : " / " + shown_text(backup.user)) +
               (backup.this_computer ? "" : texts::kOtherComputer);
    if (backup.settled == "restored")
      second += (second.empty() ? "" : "  ") + std::string(texts::kAlreadyRestored);
    if (!backup.this_computer) colour = palette::kAmber;
  }
  // With no origin and no earlier restore to tell of, the folder fills the second line.
  place_text(ui, 12, colour, second.empty() ? shown_text(backup.folder) : second,
             ImVec2(at.x + 14, at.y + 30));
  // The texts were placed freely, so the cursor is set to the row's lower edge before the gap.
  // This advance has to match the pitch in draw_backup_list.
  ImGui::SetCursorScreenPos(ImVec2(at.x, at.y + height));
  ImGui::Dummy(ImVec2(0, 0));
  space(kBackupRowGap);
}

// The backups found, newest first (the one a reinstall left on top); past four rows the list
// scrolls, so that every one can be chosen and the items and buttons stay in their places.
void draw_backup_list(const DeskApp& app, Ui& ui, float width) {
  const std::size_t count = app.found_backups.result->backups.size();
  if (count == 0) return;
  // A row and the space below it.
  const float pitch = kBackupRowHeight + ImGui::GetStyle().ItemSpacing.y + kBackupRowGap;
  // With an item spacing of 8 the pitch is 52 + 8 + 4 = 64, so six backups get the height of four
  // rows, 256, and two get 128.
  ImGui::BeginChild(
      "backups", ImVec2(width, pitch * static_cast<float>(std::min<std::size_t>(count, 4))), false);
  // Measured inside the child, so that a scrollbar's width is already taken off.
  float row_width = ImGui::GetContentRegionAvail().x;
  for (std::size_t i = 0; i < count; ++i) draw_backup_row(app, ui, i, row_width);
  ImGui::EndChild();
}

// The items the chosen backup holds, each with its size, ticked to be restored.
void draw_restore_items(const DeskApp& app, Ui& ui, const FoundBackup& backup) {
  text(ui, 13, palette::kMuted, texts::kRestoreItemsLabel);
  // One optional size for each item; the same index serves kBackupItems, app.restore_items and the
  // toggle, so their orders must agree.
  auto held = restorable_items(backup);
  ImGui::PushFont(ui.fonts.at(13));
  ImGui::PushStyleColor(ImGuiCol_Text, vec4(palette::kText));
  bool first = true;
  for (std::size_t i = 0; i < held.size(); ++i) {
    if (!held[i]) continue;
    // A flag rather than i > 0, because item 0 may be missing from the backup; the first box shown
    // must start the line.
    if (!first) ImGui::SameLine(0, 18);
    first = false;
    // The toolkit takes the ID from "###" onwards, so a box keeps its identity when the size in
    // its label changes.
    std::string label = std::string(kBackupItems[i].label) + " " + backup_size(*held[i]) +
                        "###restore_item" + std::to_string(i);
    ui.fonts.note(label, 13);
    // The checkbox flips only this copy; the app's own tick changes when the action is applied.
    bool ticked = app.restore_items[i];
    if (ImGui::Checkbox(label.c_str(), &ticked))
      ui.actions.raise([i](DeskApp& a) { a.toggle_restore_item(i); });
  }
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

// While the restore runs: where it stands, and 停止.
void draw_restore_progress(const DeskApp& app, Ui& ui, float width) {
  ImVec2 at = ImGui::GetCursorScreenPos();
  const float stop_width = 72, bar_height = 6;
  float bar_width = width - stop_width - 12;
  ImDrawList* bar = ImGui::GetWindowDrawList();
  bar->AddRectFilled(at, ImVec2(at.x + bar_width, at.y + bar_height), u32(palette::kPendingMark),
                     3);
  // The drivers are counted one by one, not in bytes: no bar for them.
  bool drivers = app.progress && app.progress->step == ProgressStep::AddingDrivers;
  // A missing or zero total leaves the bar empty and avoids dividing by zero. The clamp keeps a
  // count past the total, say 120 of 100, at a full bar.
  if (!drivers && app.progress && app.progress->total && *app.progress->total > 0) {
    float fraction = std::clamp(
        static_cast<float>(app.progress->done) / static_cast<float>(*app.progress->total), 0.0f,
        1.0f);
    bar->AddRectFilled(at, ImVec2(at.x + bar_width * fraction, at.y + bar_height),
                       u32(palette::kAccent), 3);
  }
  ImGui::SetCursorScreenPos(ImVec2(at.x, at.y + bar_height + 6));
  text(ui, 12, palette::kMuted, app.progress ? progress_line(*app.progress) : app.detail);
  // The button spans from 4 above the bar's top to 26 below it; the cursor then goes to 34, clear
  // of both button and text.
  ImGui::SetCursorScreenPos(ImVec2(at.x + width - stop_width, at.y - 4));
  if (button(ui, "stop_restore", texts::kStop, plain_look(stop_width, 30)))
    ui.actions.raise([](DeskApp& a) { a.stop_flow(); });
  ImGui::SetCursorScreenPos(ImVec2(at.x, at.y + 34));
  ImGui::Dummy(ImVec2(0, 0));
}

// Draws nothing for states other than Done, Failed and Stopped. A stopped run shares the failed
// run's title, told apart by amber instead of red.
void draw_restore_outcome(const DeskApp& app, Ui& ui, float width) {
  if (app.run_state == RunState::Done) {
    text(ui, 16, palette::kGreen, texts::kRestoreDone);
    space(4);
    if (app.restore_result) {
      for (const std::string& line : restore_result_lines(*app.restore_result))
        wrapped_text(ui, 13, palette::kText, line, width);
    }
  } else if (app.run_state == RunState::Failed || app.run_state == RunState::Stopped) {
    text(ui, 16, app.run_state == RunState::Failed ? palette::kRed : palette::kAmber,
         texts::kRestoreFailed);
    space(4);
    wrapped_text(ui, 13, palette::kText, app.detail, width);
    if (app.failure) wrapped_text(ui, 12, palette::kMuted, app.failure->text, width);
  }
}

}  // namespace

void draw_backup_card(const DeskApp& app, Ui& ui) {
  const FoundBackup* backup = app.card_backup();
  // Without a backup to offer, not even the gap below the card is drawn.
  if (backup == nullptr) return;
  {
    // The inner block destroys the card before space(12), so that the gap comes after it.
    Card card(notice_look(palette::kAccentSoft));
    ImVec2 origin = ImGui::GetCursorScreenPos();
    const float height = 30, restore_width = 72, dismiss_width = 88;
    std::string line = found_backup_line(*backup);
    ImVec2 size = text_size(ui, 14, line);
    place_text(ui, 14, palette::kText, line,
               ImVec2(origin.x, origin.y + (height - std::min(size.y, height)) / 2));
    // Right-aligned: in an inner width of 600 the first button starts at 430, the second at 512,
    // and it ends at 600.
    ImGui::SetCursorScreenPos(
        ImVec2(origin.x + card.inner_width() - restore_width - dismiss_width - 10, origin.y));
    if (button(ui, "restore_found", texts::kRestoreNow, accent_look(restore_width, height)))
      ui.actions.raise([](DeskApp& a) { a.restore_from_card(); });
    ImGui::SameLine(0, 10);
    if (button(ui, "dismiss_found", texts::kNoMoreReminder, plain_look(dismiss_width, height)))
      ui.actions.raise([](DeskApp& a) { a.dismiss_card(); });
    ImGui::SetCursorScreenPos(origin);
    // Reserves the whole row from its origin, whatever the placed text and the buttons did to the
    // cursor.
    ImGui::Dummy(ImVec2(card.inner_width(), height));
  }
  space(12);
}

void draw_restore_screen(const DeskApp& app, Ui& ui) {
  draw_header(app, ui, texts::kRestoreTitle, texts::kRestoreSubtitle);
  space(18);
  Card card(CardLook{.margin_x = 22, .margin_top = 18, .margin_bottom = 18});
  float width = card.inner_width();
  const FoundBackups& found = app.found_backups;
  // No result means the search is still going on; an empty list is a result and is handled below.
  if (!found.result) {
    text(ui, 13, palette::kMuted, texts::kLookingForBackups);
    return;
  }
  // Neither message returns, so the refresh button stays within reach after a failure or an empty
  // search.
  if (found.result->failed) {
    wrapped_text(ui, 13, palette::kRed, texts::kBackupListFailed + found.result->failed->text,
                 width);
  } else if (found.result->backups.empty()) {
    wrapped_text(ui, 13, palette::kMuted, texts::kNoBackupsFound, width);
  }
  draw_backup_list(app, ui, width);
  const FoundBackup* backup = app.restore_backup();
  bool running = app.run_state == RunState::Running;
  // An incomplete backup can be chosen in the list, but its items are not offered.
  if (backup != nullptr && backup->complete) {
    space(8);
    draw_restore_items(app, ui, *backup);
  }
  space(12);
  // A running restore takes the place of the buttons and of any outcome.
  if (running && restoring(app)) {
    draw_restore_progress(app, ui, width);
    return;
  }
  ButtonLook start = accent_look(112, 36);
  // Needs both: no flow of any kind running, and a restore that can be made from the present
  // choice.
  start.enabled = !running && app.restore_run().has_value();
  if (button(ui, "start_restore", texts::kStartRestore, start))
    ui.actions.raise([](DeskApp& a) { a.ask_restore(); });
  ImGui::SameLine(0, 12);
  if (button(ui, "refresh_backups", texts::kRefresh, plain_look(72, 36)))
    ui.actions.raise([](DeskApp& a) { a.refresh_backups(); });
  // A running restore has returned above, so this is another flow keeping the start button
  // disabled.
  if (running) {
    space(6);
    wrapped_text(ui, 13, palette::kMuted, texts::kRestoreBusy, width);
  }
  // Running is excluded by the return above, and Idle here, so only a restore that has ended
  // reports.
  if (restoring(app) && app.run_state != RunState::Idle) {
    space(14);
    draw_restore_outcome(app, ui, width);
  }
}

void draw_restore_question(const DeskApp& app, Ui& ui, float width) {
  const FoundBackup* backup = app.restore_backup();
  if (backup == nullptr) return;
  text(ui, 18, palette::kText, texts::kRestoreQuestionTitle);
  space(6);
  wrapped_text(ui, 14, palette::kText,
               texts::kRestoreQuestionPrefix + backup_date(*backup) +
                   texts::kRestoreQuestionMiddle + backup_contents(*backup),
               width);
  space(6);
  wrapped_text(ui, 13, palette::kMuted, texts::kRestoreQuestionBody, width);
  auto run = app.restore_run();
  // Looks the item up by name in the run that would start; without a run it is false, and no note
  // appears.
  auto chosen = [&](std::size_t item) {
    return run && std::find(run->items.begin(), run->items.end(), kBackupItems[item].name) !=
                      run->items.end();
  };
  // 3 and 4 are positions in kBackupItems: reordering that table would attach these notes to the
  // wrong items.
  if (chosen(3)) wrapped_text(ui, 13, palette::kMuted, texts::kRestoreBookmarksNote, width);
  if (chosen(4)) wrapped_text(ui, 13, palette::kMuted, texts::kRestoreDriversNote, width);
  if (!backup->this_computer) {
    space(6);
    wrapped_text(ui, 13, palette::kAmber,
                 texts::kRestoreOtherComputer + shown_text(backup->computer) +
                     (backup->user.empty() ? "" : " / " + shown_text(backup->user)) +
                     texts::kRestoreOtherComputerEnd,
                 width);
  }
  space(14);
  if (button(ui, "confirm_restore", texts::kRestoreNow, accent_look(112, 34)))
    ui.actions.raise([](DeskApp& a) { a.confirm_restore(); });
  ImGui::SameLine(0, 12);
  if (button(ui, "cancel_restore", texts::kCancel, plain_look(88, 34)))
    ui.actions.raise([](DeskApp& a) { a.cancel_restore(); });
}

}  // namespace desk::ui
