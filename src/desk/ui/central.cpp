// The central area: the Reinstall and Usb screens (header, overview, picker or step rail) and
// the RunLog screen.

#include <algorithm>
#include <string_view>

#include "common/progress_text.hpp"
#include "desk/ui/screens.hpp"
#include "desk/texts.hpp"

namespace desk::ui {

namespace {

// One entry of the run log: its lines, and those quoted from outside (marked "│ ": release notes,
// what a backup left out) indented in a block of their own with a bar beside it, so that none
// of them, wrapped or not, can pass for an entry.
void draw_log_entry(Ui& ui, std::string_view entry) {
  constexpr std::string_view kQuoted = "│ ";
  constexpr float kIndent = 14;
  // The lines of a wrapped entry as far apart as those of a paragraph; entries further.
  constexpr float kLineGap = 4;
  std::string plain;
  auto draw_plain = [&] {
    if (plain.empty()) return;
    wrapped_text(ui, 13.5f, palette::kText, plain, ImGui::GetContentRegionAvail().x, kLineGap);
    plain.clear();
  };
  bool in_block = false;
  float block_top = 0;
  auto end_block = [&] {
    if (!in_block) return;
    ImGui::EndGroup();
    ImGui::Unindent(kIndent);
    ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
    ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(min.x - kIndent + 2, block_top),
                                              ImVec2(min.x - kIndent + 4, max.y),
                                              u32(palette::kBorder));
    in_block = false;
  };
  for (std::size_t start = 0; start <= entry.size();) {
    std::size_t end = std::min(entry.find('\n', start), entry.size());
    std::string_view line = entry.substr(start, end - start);
    start = end + 1;
    if (line.starts_with(kQuoted)) {
      draw_plain();
      if (!in_block) {
        ImGui::Indent(kIndent);
        ImGui::BeginGroup();
        block_top = ImGui::GetCursorScreenPos().y;
        in_block = true;
      }
      line.remove_prefix(kQuoted.size());
      wrapped_text(ui, 13, palette::kMuted, line, ImGui::GetContentRegionAvail().x, kLineGap);
    } else {
      end_block();
      if (!plain.empty()) plain += '\n';
      plain.append(line);
    }
  }
  draw_plain();
  end_block();
}

}  // namespace

void draw_run_log(const DeskApp& app, Ui& ui) {
  draw_header(app, ui, texts::kRunLogTitle, texts::kRunLogSubtitle);
  space(16);
  float width = ImGui::GetContentRegionAvail().x;
  if (!app.detail.empty()) {
    wrapped_text(ui, 13, palette::kMuted, app.detail, width);
    space(8);
  }
  CardLook look{.margin_x = 16, .margin_top = 12, .margin_bottom = 12};
  Card card(look);
  // Down to the panel's margin: the space left below the card's own margin.
  float height = std::max(200.0f, ImGui::GetContentRegionAvail().y - look.margin_bottom);
  ImGui::BeginChild("run_log", ImVec2(card.inner_width(), height), false);
  sharp_edges();
  // At its end (as it opens), the log follows each new entry; scrolled back, it stays.
  const bool at_end = ImGui::GetScrollY() >= ImGui::GetScrollMaxY() - 1;
  if (app.run_log.empty()) {
    text(ui, 13, palette::kMuted, texts::kNothingRecorded);
  }
  for (const std::string& entry : app.run_log) {
    space(3);
    draw_log_entry(ui, entry);
    space(3);
  }
  if (at_end) ImGui::SetScrollHereY(1.0f);
  ImGui::EndChild();
}

void draw_update_notice(const DeskApp& app, Ui& ui) {
  if (!app.update_notice) return;
  const UpdateVerdict& notice = *app.update_notice;
  {
    Card card(notice_look(palette::kAmberSoft));
    ImVec2 origin = ImGui::GetCursorScreenPos();
    const float height = 30;
    std::string line = texts::kNewVersion + notice.new_version;
    ImVec2 size = text_size(ui, 14, line);
    place_text(ui, 14, palette::kAmber, line, ImVec2(origin.x, origin.y + (height - size.y) / 2));
    if (!notice.page.empty()) {
      ButtonLook look;
      look.label = palette::kWhite;
      look.fill = palette::kAccent;
      look.min_size = ImVec2(96, height);
      float width = std::max(96.0f, text_size(ui, 13, texts::kOpenDownloadPage).x +
                                        2 * ImGui::GetStyle().FramePadding.x);
      ImGui::SetCursorScreenPos(ImVec2(origin.x + card.inner_width() - width, origin.y));
      if (button(ui, "open_download_page", texts::kOpenDownloadPage, look))
        ui.actions.raise([](DeskApp& a) { a.open_update_page(); });
    }
    ImGui::SetCursorScreenPos(origin);
    ImGui::Dummy(ImVec2(card.inner_width(), height));
  }
  space(12);
}

void draw_central(const DeskApp& app, Ui& ui) {
  if (app.screen == Screen::RunLog) {
    draw_run_log(app, ui);
    return;
  }
  if (app.screen == Screen::Restore) {
    draw_restore_screen(app, ui);
    return;
  }
  // A flow's screen is its own: the title follows the flow, not a rail item clicked since. A
  // restore's is the Restore screen.
  bool idle = app.run_state == RunState::Idle || app.flow == Flow::Restore;
  bool usb = idle ? app.screen == Screen::Usb : app.flow_target == Target::Usb;
  std::string_view subtitle =
      idle ? (usb ? texts::kUsbSubtitle : texts::kReinstallSubtitle) : std::string_view(app.detail);
  draw_header(app, ui, usb ? texts::kUsbTitle : texts::kReinstallTitle, subtitle);
  space(18);
  draw_update_notice(app, ui);
  if (!usb) draw_backup_card(app, ui);
  draw_overview_card(app, ui);
  if (!idle) {
    draw_step_rail_card(app, ui);
    return;
  }
  draw_picker(app, ui);
}

namespace {

// A question of the window as a modal dialog: open while `asked`, its contents drawn by `body`
// with the width it has.
template <class Body>
void modal(const char* id, bool asked, float width, Body body) {
  // CloseCurrentPopup acts on the popup being drawn, so a dialog that is no longer wanted is
  // entered once more to close it. If it is not open, BeginPopupModal returns false and nothing
  // happens.
  if (!asked) {
    if (ImGui::BeginPopupModal(id)) {
      ImGui::CloseCurrentPopup();
      ImGui::EndPopup();
    }
    return;
  }
  // This opens the dialog when the question first arises, and again if the toolkit closed it while
  // the question still stands.
  if (!ImGui::IsPopupOpen(id)) ImGui::OpenPopup(id);
  ImVec2 display = ImGui::GetIO().DisplaySize;
  // The pivot of one half places the dialog's centre, not its corner, on the middle of the
  // display: 1000 by 700 gives (500, 350). It is set every frame so that it follows a resized
  // window; the height of 0 below means fit to the contents.
  ImGui::SetNextWindowPos(ImVec2(display.x / 2, display.y / 2), ImGuiCond_Always,
                          ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(width, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(24, 20));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 14);
  if (ImGui::BeginPopupModal(id, nullptr,
                             ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove |
                                 ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoSavedSettings)) {
    sharp_edges();
    body(ImGui::GetContentRegionAvail().x);
    ImGui::EndPopup();
  }
  // Both pushes happened whether or not the popup began, so the pop stands outside the `if`.
  ImGui::PopStyleVar(2);
}

ButtonLook answer_look(Colour fill, float width) {
  ButtonLook look;
  look.label = palette::kWhite;
  look.fill = fill;
  look.min_size = ImVec2(width, 34);
  return look;
}

ButtonLook cancel_look() {
  ButtonLook look;
  look.fill = palette::kDownloadOnly;
  look.border = palette::kBorder;
  look.min_size = ImVec2(88, 34);
  return look;
}

void draw_close_question(Ui& ui, float width) {
  text(ui, 18, palette::kText, texts::kCloseTitle);
  space(6);
  wrapped_text(ui, 13, palette::kMuted, texts::kCloseBody, width);
  space(14);
  if (button(ui, "stop", texts::kStopAndClose, answer_look(palette::kRed, 112)))
    ui.actions.raise([](DeskApp& a) { a.confirm_close(); });
  ImGui::SameLine(0, 12);
  if (button(ui, "keep", texts::kKeepRunning, cancel_look()))
    ui.actions.raise([](DeskApp& a) { a.keep_running(); });
}

void draw_incomplete_backup(const DeskApp& app, Ui& ui, float width) {
  text(ui, 18, palette::kText, texts::kBackupIncompleteTitle);
  space(6);
  wrapped_text(ui, 13, palette::kRed, texts::kBackupIncompleteBody, width);
  space(8);
  // The list as high as its lines, at most 180, scrolled beyond.
  float lines = 1 + static_cast<float>(std::count(app.incomplete_backup->begin(),
                                                  app.incomplete_backup->end(), '\n'));
  ImGui::BeginChild("skipped", ImVec2(width, std::min(180.0f, lines * 17 + 4)), false);
  sharp_edges();
  wrapped_text(ui, 13, palette::kText, *app.incomplete_backup, ImGui::GetContentRegionAvail().x);
  ImGui::EndChild();
  space(14);
  if (button(ui, "go_on", texts::kContinueLosing, answer_look(palette::kRed, 112)))
    ui.actions.raise([](DeskApp& a) { a.go_on_without_skipped(); });
  ImGui::SameLine(0, 12);
  if (button(ui, "cancel", texts::kCancel, cancel_look()))
    ui.actions.raise([](DeskApp& a) { a.cancel_after_incomplete_backup(); });
}

// Where the backup goes: asked of the agent now, not found out after the wipe was confirmed.
// True when it has no place (the question then offers to go on without it).
bool draw_backup_place(const DeskApp& app, Ui& ui, float width, bool disk) {
  const PlanCheck& check = app.plan_check;
  bool backs_up = disk && !app.ticked_backup().empty();
  bool no_place = false;
  if (disk && !backs_up) {
    // The line is there all the same, so that the answers stay where they are.
    space(6);
    wrapped_text(ui, 13, palette::kMuted, texts::kNoBackup, width);
  } else if (backs_up) {
    space(6);
    if (check.running || !check.result) {
      wrapped_text(ui, 13, palette::kMuted, texts::kCheckingBackup, width);
    } else if (check.result->backup_destination) {
      wrapped_text(ui, 13, palette::kText,
                   texts::kBackupGoesTo + *check.result->backup_destination + texts::kBackupNeeds +
                       format_byte_count(check.result->backup_needed) + texts::kBackupAvailable +
                       format_byte_count(check.result->backup_free) + texts::kBackupPlaceEnd,
                   width);
    } else if (check.result->backup_problem) {
      no_place = true;
      const FailedEvent& problem = *check.result->backup_problem;
      wrapped_text(ui, 13, palette::kRed,
                   problem.kind == ErrorKind::NoBackupDestination ? std::string(texts::kOneDisk)
                                                                  : failure_sentence(problem),
                   width);
      wrapped_text(ui, 12, palette::kMuted, problem.text, width);
    }
  }
  if (no_place) {
    space(4);
    ButtonLook refresh = cancel_look();
    refresh.min_size = ImVec2(72, 28);
    if (button(ui, "refresh", texts::kRefresh, refresh))
      ui.actions.raise([](DeskApp& a) { a.refresh_check(); });
    ImGui::PushFont(ui.fonts.at(13));
    bool without = app.without_backup;
    ui.fonts.note(texts::kGoOnWithoutBackup, 13);
    if (ImGui::Checkbox(texts::kGoOnWithoutBackup, &without))
      ui.actions.raise([without](DeskApp& a) { a.set_without_backup(without); });
    ImGui::PopFont();
  }
  return no_place;
}

// A local image's SHA-256, for the user to hold against the publisher's: nothing else checks a
// file of their own.
void draw_local_checksum(const DeskApp& app, Ui& ui, float width, const Edition& edition) {
  if (edition.file.empty()) return;
  space(6);
  wrapped_text(ui, 12, palette::kMuted, texts::kLocalLogPrefix + edition.file, width);
  const std::optional<FileDigest>& digest = app.local_digest.result;
  if (app.local_digest.running || !digest || digest->path != edition.file) {
    wrapped_text(ui, 13, palette::kMuted, texts::kHashingLocal, width);
  } else if (digest->sha256.empty()) {
    wrapped_text(ui, 13, palette::kRed, texts::kHashFailed + digest->problem, width);
  } else {
    text(ui, 13, palette::kText, texts::kLocalSha256);
    wrapped_text(ui, 12, palette::kText, digest->sha256, width);
    text(ui, 12, palette::kAmber, texts::kCompareSha256);
  }
}

void draw_install_question(const DeskApp& app, Ui& ui, float width) {
  bool disk = app.pending_install->target == Target::Disk;
  const Edition& edition = app.editions[app.pending_install->edition];
  text(ui, 18, palette::kText, disk ? texts::kConfirmTitle : texts::kConfirmUsbTitle);
  space(6);
  wrapped_text(ui, 15, palette::kText,
               std::string(disk ? texts::kAboutTo : texts::kAboutToUsb) + edition_label(edition),
               width);
  space(6);
  // The USB disk by its name and size: everything on it goes.
  const std::optional<UsbDisk>& stick = app.pending_install->disk;
  std::string erased =
      disk ? std::string(texts::kConfirmDisk)
           : texts::kConfirmUsbPrefix + (stick ? stick->label : "") + texts::kConfirmUsbSuffix;
  wrapped_text(ui, 13, palette::kRed, erased, width);
  // What this computer's facts say of the edition, beyond that it can run it (a USB disk
  // starts another computer).
  std::vector<std::string> caveats =
      disk ? fit_caveats(app.fit_of(app.pending_install->edition)) : std::vector<std::string>();
  if (!caveats.empty()) {
    space(6);
    text(ui, 13, palette::kAmber, texts::kCaveatsTitle);
    for (const std::string& caveat : caveats)
      wrapped_text(ui, 13, palette::kAmber, "· " + caveat, width);
  }
  draw_local_checksum(app, ui, width, edition);
  bool no_place = draw_backup_place(app, ui, width, disk);
  std::string why;
  bool ready = app.can_confirm(&why);
  if (!ready && !why.empty() && !no_place) {
    space(6);
    wrapped_text(ui, 13, palette::kRed, why, width);
  }
  space(14);
  ButtonLook confirm = answer_look(palette::kRed, 112);
  confirm.enabled = ready;
  confirm.disabled_fill = palette::kActionDisabled;
  if (button(ui, "confirm", disk ? texts::kConfirmInstall : texts::kConfirmWrite, confirm))
    ui.actions.raise([](DeskApp& a) { a.confirm_install(); });
  ImGui::SameLine(0, 12);
  if (button(ui, "cancel", texts::kCancel, cancel_look()))
    ui.actions.raise([](DeskApp& a) { a.cancel_install(); });
}

}  // namespace

void draw_confirmation(const DeskApp& app, Ui& ui) {
  // One question at a time: closing the window first, then the flow's own, then the install's.
  bool closing = app.close_asked;
  bool backup = !closing && app.incomplete_backup.has_value();
  bool install = !closing && !backup && app.pending_install.has_value();
  bool restore = !closing && !backup && !install && app.restore_asked;
  modal("###confirm_close", closing, 460, [&](float width) { draw_close_question(ui, width); });
  modal("###incomplete_backup", backup, 540,
        [&](float width) { draw_incomplete_backup(app, ui, width); });
  modal("###confirm_install", install, 500,
        [&](float width) { draw_install_question(app, ui, width); });
  modal("###confirm_restore", restore, 500,
        [&](float width) { draw_restore_question(app, ui, width); });
}

}  // namespace desk::ui
