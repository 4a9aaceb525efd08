#include "desk/step_rail.hpp"

#include <algorithm>
#include <cmath>

namespace desk {

StepRailModel step_rail_model(const DeskApp& app) {
  using namespace palette;
  StepRailModel model;
  unsigned s = app.step_index;
  model.heading = s < kStepTitles.size() ? kStepTitles[s] : "进行中";
  model.detail = app.detail;
  for (unsigned i = 0; i < kStepTitles.size(); ++i) {
    StepRow done{kStepTitles[i], kGreen, kText, true};
    StepRow pending{kStepTitles[i], kPendingMark, kMuted, false};
    StepRow& row = model.rows[i];
    switch (app.run_state) {
      case RunState::Done:
        row = done;
        break;
      case RunState::Failed:
        row = i < s ? done : i == s ? StepRow{kStepTitles[i], kRed, kRed, false} : pending;
        break;
      case RunState::Running:
        row = i < s ? done : i == s ? StepRow{kStepTitles[i], kAccent, kText, false} : pending;
        break;
      case RunState::Idle:
        row = pending;
        break;
    }
  }
  model.button = app.run_state == RunState::Done     ? "完成，返回选择"
                 : app.run_state == RunState::Failed ? "返回选择"
                                                     : nullptr;
  return model;
}

StatusPill status_pill(RunState state, float pulse_phase) {
  using namespace palette;
  switch (state) {
    case RunState::Running: {
      float alpha = ((std::sin(pulse_phase) + 1.0f) * 0.35f + 0.3f) * 255.0f;
      return {"进行中", kAccent, kAccentSoft,
              static_cast<std::uint8_t>(std::clamp(alpha, 0.0f, 255.0f))};
    }
    case RunState::Done:
      return {"完成", kGreen, kGreenSoft, 255};
    case RunState::Failed:
      return {"失败", kRed, kRedSoft, 255};
    case RunState::Idle:
      break;
  }
  return {"待开始", kMuted, kIdlePill, 255};
}

}  // namespace desk
