/*
 * Derives what the rail and the pill show from the run state and the current step, keeping no
 * state of its own. `step_rail_model` asks `row_state` about each row, which compares the row's
 * index with the step's number, so the steps' numeric order must match `kFlowSteps`.
 */
#include "desk/step_rail.hpp"

#include <algorithm>
#include <cmath>

namespace desk {
namespace {

StepState row_state(const DeskApp& app, unsigned row) {
  unsigned s = static_cast<unsigned>(app.step);
  switch (app.run_state) {
    case RunState::Done:
      // A download is done with its own step; the rest was never asked for.
      return app.flow == Flow::Install || row == 0 ? StepState::Done : StepState::Pending;
    case RunState::Failed:
      // A failure at step 2 leaves rows 0 and 1 done, row 2 failed and the rest pending.
      return row < s ? StepState::Done : row == s ? StepState::Failed : StepState::Pending;
    case RunState::Running:
      return row < s ? StepState::Done : row == s ? StepState::Current : StepState::Pending;
    case RunState::Idle:
      break;
  }
  return StepState::Pending;
}

}  // namespace

StepRailModel step_rail_model(const DeskApp& app) {
  StepRailModel model;
  unsigned s = static_cast<unsigned>(app.step);
  model.heading = s < kFlowSteps.size() ? kFlowSteps[s].title : texts::kInProgress;
  model.detail = app.detail;
  for (unsigned i = 0; i < kFlowSteps.size(); ++i)
    model.rows[i] = {kFlowSteps[i].title, row_state(app, i)};
  // An idle run gets no button either, so the drawing must test for nullptr.
  model.button = app.run_state == RunState::Done     ? texts::kBackAfterDone
                 : app.run_state == RunState::Failed ? texts::kBackAfterFailure
                                                     : nullptr;
  return model;
}

StatusPill status_pill(RunState state, float pulse_phase) {
  switch (state) {
    case RunState::Running: {
      // The sine's -1 to 1 becomes 0.3 to 1.0 of full alpha, so the dot never vanishes; phase 0
      // gives 165.
      float alpha = ((std::sin(pulse_phase) + 1.0f) * 0.35f + 0.3f) * 255.0f;
      return {texts::kPillRunning, static_cast<std::uint8_t>(std::clamp(alpha, 0.0f, 255.0f))};
    }
    case RunState::Done:
      return {texts::kPillDone, 255};
    case RunState::Failed:
      return {texts::kPillFailed, 255};
    case RunState::Idle:
      break;
  }
  return {texts::kPillIdle, 255};
}

}  // namespace desk
