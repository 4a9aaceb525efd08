#pragma once

#include <array>
#include <string>
#include <string_view>

#include "common/error.hpp"

// Where a reinstall job stands, in the order a job moves through them.
enum class Phase {
  Idle,
  Registered,
  ImagePulling,
  ImageReady,
  Preparing,
  Prepared,
  Installing,
  PeRunning,
  ApplyingImage,
  Completed,
  Failed,
};

// Wire names in enumeration order: the form in files, console messages and text output.
inline constexpr std::array<std::string_view, 11> kPhaseWireNames = {
    "idle",       "registered", "image_pulling",  "image_ready", "preparing", "prepared",
    "installing", "pe_running", "applying_image", "completed",   "failed",
};

std::string_view wire_name(Phase phase);

// The fixed Chinese label shown to people.
std::string_view phase_label(Phase phase);

// The message itself when it holds a CJK ideograph, otherwise the phase's label.
std::string display_message(Phase phase, std::string_view message);

// Reads a phase typed by a person: trimmed, case-insensitive, with the aliases pe / winpe and
// apply / applying. Fails with "unknown phase: {text}".
Result<Phase> parse_phase(std::string_view text);
