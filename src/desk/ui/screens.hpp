#pragma once

#include "desk/desk_app.hpp"
#include "desk/ui/widgets.hpp"

// The parts of the window, each drawn from DeskApp as it stands; clicks become actions.
namespace desk::ui {

void draw_rail(const DeskApp& app, Ui& ui);            // brand, nav items, update control
void draw_update_control(const DeskApp& app, Ui& ui);  // the rail's bottom strip
void draw_central(const DeskApp& app, Ui& ui);         // the screen chosen in the rail
void draw_header(const DeskApp& app, Ui& ui, const char* title, std::string_view subtitle);
void draw_status_pill(const DeskApp& app, Ui& ui);
void draw_overview_card(const DeskApp& app, Ui& ui);
void draw_picker(const DeskApp& app, Ui& ui);
void draw_step_rail_card(const DeskApp& app, Ui& ui);
void draw_run_log(const DeskApp& app, Ui& ui);
void draw_update_notice(const DeskApp& app, Ui& ui);  // a newer release, with its page
void draw_confirmation(const DeskApp& app, Ui& ui);   // the window's questions, when asked
void draw_backup_card(const DeskApp& app, Ui& ui);    // a backup found, to restore
void draw_restore_screen(const DeskApp& app, Ui& ui);
void draw_restore_question(const DeskApp& app, Ui& ui, float width);

}  // namespace desk::ui
