#pragma once

#include "desk/desk_app.hpp"
#include "desk/ui/fonts.hpp"

namespace desk::ui {

// Gives `fonts` every text the window can show before anything happens, so that the first
// frames need no second build of the atlas: the fixed texts, what every run state shows, the
// catalog, the overview as its card shows it, the run log and the detail.
void add_known_texts(const DeskApp& app, Fonts& fonts);

}  // namespace desk::ui
