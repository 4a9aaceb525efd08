#pragma once

// A program that starts the agent without a console it can read (the desktop client, whose
// agent gets a console window of its own that closes with it) names a file in this environment
// variable: the agent then leaves there, too, the error it prints.
inline constexpr const char* kErrorFileVariable = "CORVANE_ERROR_FILE";
