#include "desk/ui/known_texts.hpp"

#include "desk/machine_overview.hpp"
#include "desk/step_rail.hpp"
#include "desk/ui/texts.hpp"

namespace desk::ui {

void add_known_texts(const DeskApp& app, Fonts& fonts) {
  for (const char* fixed : texts::kAll) fonts.add_fixed(fixed);
  for (const char* title : kStepTitles) fonts.add_fixed(title);
  for (const char* item : kBackupItems) fonts.add_fixed(item);
  fonts.add_fixed(kStartDetail);
  fonts.add_fixed(kStartLogEntry);
  for (RunState state : {RunState::Idle, RunState::Running, RunState::Done, RunState::Failed}) {
    fonts.add_fixed(status_pill(state, 0).text);
    DeskApp shown;
    shown.run_state = state;
    if (const char* back = step_rail_model(shown).button) fonts.add_fixed(back);
  }
  // From here on, text from outside: within the atlas's budget.
  for (const Edition& edition : app.editions) {
    fonts.add_fixed(edition_badge(edition.group));
    fonts.add_outside(edition.group + edition.name + edition.arch);
  }
  for (const auto& [label, value] : overview_rows(app.overview_lines)) {
    fonts.add_fixed(label);
    fonts.add_outside(value);
  }
  for (const auto& entry : app.run_log) fonts.add_outside(entry);
  fonts.add_outside(app.detail);
}

}  // namespace desk::ui
