#include "desk/ui/known_texts.hpp"

#include "desk/machine_overview.hpp"
#include "desk/step_rail.hpp"
#include "desk/ui/texts.hpp"

namespace desk::ui {

void add_known_texts(const DeskApp& app, Fonts& fonts) {
  for (const char* fixed : texts::kAll) fonts.add_text(fixed);
  for (const char* title : kStepTitles) fonts.add_text(title);
  for (const char* item : kBackupItems) fonts.add_text(item);
  for (RunState state : {RunState::Idle, RunState::Running, RunState::Done, RunState::Failed}) {
    fonts.add_text(status_pill(state, 0).text);
    DeskApp shown;
    shown.run_state = state;
    if (const char* back = step_rail_model(shown).button) fonts.add_text(back);
  }
  for (const Edition& edition : app.editions) {
    fonts.add_text(edition.group + edition.name + edition.arch + edition_badge(edition.group));
  }
  for (const auto& [label, value] : overview_rows(app.overview_lines)) fonts.add_text(label + value);
  for (const auto& entry : app.run_log) fonts.add_text(entry);
  fonts.add_text(app.detail);
}

}  // namespace desk::ui
