#pragma once

#include "desk/desk_app.hpp"
#include "desk/ui/widgets.hpp"

namespace desk::ui {

// Lays out one frame from DeskApp: the style, the rail panel and the central panel (and the
// confirmation when an install waits for one). Clicks are queued in ui.actions.
void draw_frame(const DeskApp& app, Ui& ui);

}  // namespace desk::ui
