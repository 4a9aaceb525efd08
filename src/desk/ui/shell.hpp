#pragma once

// The window: GLFW and OpenGL 3 under Dear ImGui, the fonts, start-up and the frame loop.
namespace desk::ui {

// Runs the client's window until it is closed; the process's exit status. A window or context
// that cannot be made is "Error: ui: {reason}" on standard error and status 1.
int run_window();

}  // namespace desk::ui
