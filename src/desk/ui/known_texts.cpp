/*
 * Hands text to Fonts, which gathers its glyphs for the next build. The program's own tables go in
 * as fixed text, and then what the app holds so far goes in as outside text. Nothing is rasterised
 * here, so the call has to come before the build that is to have these glyphs.
 */
#include "desk/ui/known_texts.hpp"

#include "desk/machine_overview.hpp"
#include "desk/texts.hpp"

namespace desk::ui {

void add_known_texts(const DeskApp& app, Fonts& fonts) {
  for (const char* fixed : texts::kAll) fonts.add_fixed(fixed);
  // Both arrays are read through bare pointers, so the 3 below must not exceed the length of
  // either.
  for (const auto* list : {texts::kEngineButtons.data(), texts::kEngineNames.data()}) {
    for (std::size_t i = 0; i < 3; ++i) fonts.add_fixed(list[i]);
  }
  for (const FlowStepEntry& step : kFlowSteps) fonts.add_fixed(step.title);
  for (const BackupItemEntry& item : kBackupItems) fonts.add_fixed(item.label);
  for (const SkipCauseEntry& cause : kSkipCauses) fonts.add_fixed(cause.label);
  fonts.add_fixed(kBookmarksLabel);
  for (const char* label : texts::kOverviewLabels) fonts.add_fixed(label);
  for (const char* reason : texts::kFitReasons) fonts.add_fixed(reason);
  for (const auto& [step, name] : texts::kStepNames) fonts.add_fixed(name);
  for (const char* title : texts::kUsbFlowSteps) fonts.add_fixed(title);
  // From here on, text from outside: within the atlas's budget.
  for (const Edition& edition : app.editions) {
    fonts.add_fixed(edition_badge(edition.group));
    // One joined string will do, as it is read for its characters.
    fonts.add_outside(edition.group + edition.name + edition.arch);
  }
  for (const auto& [label, value] : overview_rows(app.overview_lines)) fonts.add_outside(value);
  for (const auto& entry : app.run_log) fonts.add_outside(entry);
  if (app.usb_disks.result) {
    for (const UsbDisk& disk : app.usb_disks.result->disks) fonts.add_outside(disk.label);
  }
  fonts.add_outside(app.detail);
}

}  // namespace desk::ui
