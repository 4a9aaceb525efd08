/*
 * Turns the state of DeskApp into the data that the step rail and the status pill are drawn from,
 * changing nothing in the app. step_rail_model fills heading, progress, button and rows; row_of
 * decides each row from the flow, the run state and the row's place relative to the current step,
 * and title_of names it. The step's numeric value doubles as row index, so FlowStep, kFlowSteps
 * and texts::kUsbFlowSteps have to keep the same order.
 */
#include "desk/step_rail.hpp"

#include <algorithm>
#include <cmath>

namespace desk {
namespace {

constexpr unsigned kRestartRow = static_cast<unsigned>(FlowStep::Restart);

// A row's title: a USB write's rows are its own, and a file of the user's is prepared, not
// downloaded.
const char* title_of(const DeskApp& app, unsigned row) {
  // Tested before the flow, so a local file renames the first row of a USB write too.
  if (row == 0 && app.flow_local) return texts::kPrepareImage;
  return app.flow == Flow::UsbWrite ? texts::kUsbFlowSteps[row] : kFlowSteps[row].title;
}

StepRow row_of(const DeskApp& app, unsigned row) {
  const char* title = title_of(app, row);
  const unsigned s = static_cast<unsigned>(app.step);
  const bool install = app.flow == Flow::Install;
  // What WinPE does after the restart is never this program's to tick.
  if (install && row > kRestartRow && app.run_state != RunState::Idle)
    return {title, StepState::Later, texts::kAfterRestart};
  switch (app.run_state) {
    case RunState::Done:
      if (app.flow == Flow::UsbWrite) return {title, StepState::Done};
      // Neither install nor USB write: the flow ends with its first row, so the others must not be
      // ticked.
      if (!install) return {title, row == 0 ? StepState::Done : StepState::Pending};
      // The restart is scheduled, not done.
      if (row == kRestartRow) return {title, StepState::Later, texts::kRestartScheduledRow};
      return {title, StepState::Done};
    case RunState::Failed:
      // Failing at step 2 gives rows 0 and 1 Done, row 2 Failed, rows 3 and 4 Pending.
      return {title, row < s ? StepState::Done : row == s ? StepState::Failed : StepState::Pending};
    case RunState::Stopped:
      if (row == s) return {title, StepState::Stopped, texts::kPillStopped};
      return {title, row < s ? StepState::Done : StepState::Pending};
    case RunState::Running:
      return {title, row < s    ? StepState::Done
                     : row == s ? StepState::Current
                                : StepState::Pending};
    case RunState::Idle:
      break;
  }
  return {title, StepState::Pending};
}

}  // namespace

StepRailModel step_rail_model(const DeskApp& app) {
  StepRailModel model;
  unsigned s = static_cast<unsigned>(app.step);
  // title_of indexes the lists unchecked, so a step beyond them gets the general heading instead.
  model.heading = s < kFlowSteps.size() ? title_of(app, s) : texts::kInProgress;
  model.detail = app.detail;
  if (app.failure && app.run_state != RunState::Running) model.reason = app.failure->text;
  if (app.run_state == RunState::Running && app.progress) {
    model.progress = progress_line(*app.progress);
    // An unknown or zero total leaves the fraction unset, which also avoids dividing by zero. The
    // clamp holds 150 done of 100 at 1.0.
    if (app.progress->total && *app.progress->total > 0) {
      model.fraction = std::clamp(
          static_cast<double>(app.progress->done) / static_cast<double>(*app.progress->total), 0.0,
          1.0);
    }
  }
  for (unsigned i = 0; i < kFlowSteps.size(); ++i) model.rows[i] = row_of(app, i);
  // Only the count shrinks; all rows are filled above, so reading the array stays valid whatever
  // the flow.
  if (app.flow == Flow::Download && app.run_state != RunState::Idle) model.shown_rows = 1;
  static_assert(texts::kUsbFlowSteps.size() == kFlowSteps.size());
  model.button = app.run_state == RunState::Done ? texts::kBackAfterDone
                 : app.run_state == RunState::Failed || app.run_state == RunState::Stopped
                     ? texts::kBackAfterFailure
                     : nullptr;
  model.can_stop = app.run_state == RunState::Running;
  return model;
}

StatusPill status_pill(RunState state, float pulse_phase) {
  switch (state) {
    case RunState::Running: {
      // The sine runs from -1 to 1, which makes the factor 0.3 to 1.0 and the alpha about 76 to
      // 255: the dot dims but never vanishes. Phase 0 gives 165. The clamp keeps a rounding error
      // from leaving the byte's range before the cast.
      float alpha = ((std::sin(pulse_phase) + 1.0f) * 0.35f + 0.3f) * 255.0f;
      return {texts::kPillRunning, static_cast<std::uint8_t>(std::clamp(alpha, 0.0f, 255.0f))};
    }
    case RunState::Done:
      return {texts::kPillDone, 255};
    case RunState::Failed:
      return {texts::kPillFailed, 255};
    case RunState::Stopped:
      return {texts::kPillStopped, 255};
    case RunState::Idle:
      break;
  }
  return {texts::kPillIdle, 255};
}

}  // namespace desk
