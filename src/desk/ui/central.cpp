// The central area: the Reinstall and Usb screens (header, overview, picker or step rail) and
// the RunLog screen.

#include <algorithm>
#include <string_view>

#include "desk/ui/screens.hpp"
#include "desk/texts.hpp"

namespace desk::ui {

namespace {

// One entry of the run log: its lines, and those quoted from outside (marked "│ ": release notes,
// what a backup left out) indented in a block of their own with a bar beside it, so that none
// of them, wrapped or not, can pass for an entry.
void draw_log_entry(Ui& ui, std::string_view entry) {
  // This constant is both the test for a quoted line and the length cut from it. size() counts
  // bytes, so the whole multi-byte bar and its space go together.
  constexpr std::string_view kQuoted = "│ ";
  constexpr float kIndent = 14;
  std::string plain;
  // Unquoted lines collect in `plain` and are drawn by one call, which then empties the buffer for
  // the next run. A blank line that comes first in a run leaves the buffer empty, so no line break
  // is added for it.
  auto draw_plain = [&] {
    if (plain.empty()) return;
    wrapped_text(ui, 13.5f, palette::kText, plain, ImGui::GetContentRegionAvail().x);
    plain.clear();
  };
  bool in_block = false;
  float block_top = 0;
  auto end_block = [&] {
    if (!in_block) return;
    ImGui::EndGroup();
    ImGui::Unindent(kIndent);
    // After EndGroup the last item is the whole group, so its rectangle reaches down to the last
    // wrapped line. The bar is 2 units wide, from 12 to 10 units left of the text.
    ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
    ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(min.x - kIndent + 2, block_top),
                                              ImVec2(min.x - kIndent + 4, max.y),
                                              u32(palette::kBorder));
    in_block = false;
  };
  // The bound is `<=` so that the last line is handled when no newline follows it. For "a\nb"
  // (size 3) start goes 0, 2, 4 and the loop ends. An empty entry makes one pass and draws
  // nothing.
  for (std::size_t start = 0; start <= entry.size();) {
    std::size_t end = std::min(entry.find('\n', start), entry.size());
    std::string_view line = entry.substr(start, end - start);
    start = end + 1;
    if (line.starts_with(kQuoted)) {
      // Plain text gathered so far must be drawn before the block opens, or it would appear below
      // or inside the quotation it precedes.
      draw_plain();
      if (!in_block) {
        ImGui::Indent(kIndent);
        ImGui::BeginGroup();
        block_top = ImGui::GetCursorScreenPos().y;
        in_block = true;
      }
      line.remove_prefix(kQuoted.size());
      wrapped_text(ui, 13, palette::kMuted, line, ImGui::GetContentRegionAvail().x);
    } else {
      end_block();
      if (!plain.empty()) plain += '\n';
      plain.append(line);
    }
  }
  // At most one of these two calls has work: a quoted line empties `plain`, and an unquoted one
  // closes the block. An entry that ends in a quotation still gets its bar here.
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
  // The log scrolls in a child window while the header stays put. With 500 units available the
  // child is 488 high; with 150 it keeps the minimum of 200. EndChild must follow whatever
  // BeginChild returns.
  ImGui::BeginChild("run_log", ImVec2(card.inner_width(), height), false);
  sharp_edges();
  if (app.run_log.empty()) {
    text(ui, 13, palette::kMuted, texts::kNothingRecorded);
  }
  for (const std::string& entry : app.run_log) {
    space(3);
    draw_log_entry(ui, entry);
    space(3);
  }
  ImGui::EndChild();
}

void draw_central(const DeskApp& app, Ui& ui) {
  if (app.screen == Screen::RunLog) {
    draw_run_log(app, ui);
    return;
  }
  bool usb = app.screen == Screen::Usb;
  // The view points into app.detail, which outlives the call. Without the cast, a character
  // pointer and a std::string would meet in a temporary string that is gone before the header is
  // drawn.
  std::string_view subtitle = app.run_state == RunState::Idle
                                  ? (usb ? texts::kUsbSubtitle : texts::kReinstallSubtitle)
                                  : std::string_view(app.detail);
  draw_header(app, ui, usb ? texts::kUsbTitle : texts::kReinstallTitle, subtitle);
  space(18);
  draw_overview_card(app, ui);
  // The picker appears only when idle. A finished or failed run keeps its step rail, as a running
  // one does.
  if (app.run_state != RunState::Idle) {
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

}  // namespace

void draw_confirmation(const DeskApp& app, Ui& ui) {
  // One question at a time: closing the window first, then the flow's own, then the install's.
  bool closing = app.close_asked;
  // The flags exclude one another. If all three questions are pending, only the closing one shows;
  // the other two stay recorded in `app`, and theirs come up once it is answered.
  bool backup = !closing && app.incomplete_backup.has_value();
  bool install = !closing && !backup && app.pending_install.has_value();

  // All three modal calls run every frame, including those not asked, because the call with false
  // is what closes a dialog. The bodies run inside the call, so capturing by reference is enough.
  modal("###confirm_close", closing, 460, [&](float width) {
    text(ui, 18, palette::kText, texts::kCloseTitle);
    space(6);
    wrapped_text(ui, 13, palette::kMuted, texts::kCloseBody, width);
    space(14);
    // `app` is const while drawing, so a click queues a function that receives the changeable
    // DeskApp.
    if (button(ui, "stop", texts::kStopAndClose, answer_look(palette::kRed, 112)))
      ui.actions.raise([](DeskApp& a) { a.confirm_close(); });
    ImGui::SameLine(0, 12);
    if (button(ui, "keep", texts::kKeepRunning, cancel_look()))
      ui.actions.raise([](DeskApp& a) { a.keep_running(); });
  });

  // The body dereferences incomplete_backup, which holds because it runs only when `backup` is
  // true.
  modal("###incomplete_backup", backup, 540, [&](float width) {
    text(ui, 18, palette::kText, texts::kBackupIncompleteTitle);
    space(6);
    wrapped_text(ui, 13, palette::kRed, texts::kBackupIncompleteBody, width);
    space(8);
    // The list as high as its lines, at most 180, scrolled beyond.
    float lines = 1 + static_cast<float>(std::count(app.incomplete_backup->begin(),
                                                    app.incomplete_backup->end(), '\n'));
    // Three newlines make four lines and a height of 72; eleven lines would need 191 and get 180.
    // A line that wraps is counted once, so its extra height scrolls.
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
  });

  modal("###confirm_install", install, 460, [&](float width) {
    bool disk = app.pending_install->target == Target::Disk;
    // pending_install stores a position in app.editions, so that list must keep its order and
    // length while the question is open.
    const Edition& edition = app.editions[app.pending_install->edition];
    text(ui, 18, palette::kText, disk ? texts::kConfirmTitle : texts::kConfirmUsbTitle);
    space(6);
    wrapped_text(ui, 15, palette::kText,
                 std::string(disk ? texts::kAboutTo : texts::kAboutToUsb) + edition_label(edition),
                 width);
    space(6);
    wrapped_text(ui, 13, disk ? palette::kRed : palette::kMuted,
                 disk ? texts::kConfirmDisk : texts::kConfirmUsb, width);
    space(14);
    if (button(ui, "confirm", disk ? texts::kConfirmInstall : texts::kConfirmRestart,
               answer_look(disk ? palette::kRed : palette::kAccent, 112)))
      ui.actions.raise([](DeskApp& a) { a.confirm_install(); });
    ImGui::SameLine(0, 12);
    if (button(ui, "cancel", texts::kCancel, cancel_look()))
      ui.actions.raise([](DeskApp& a) { a.cancel_install(); });
  });
}

}  // namespace desk::ui
