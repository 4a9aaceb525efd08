#pragma once

#include "agent/machine_fit.hpp"

#include <string>
#include <string_view>

#include "common/error.hpp"

// This computer's facts, read once per run. Each may be set from outside, which is how the tests
// choose them: FIRMWARE_TYPE (firmware_from_setting; Secure Boot is then unknown, or not offered
// on BIOS), CORVANE_CPU_64BIT (0 or 1), CORVANE_MEMORY_BYTES, CORVANE_TPM_VERSION,
// CORVANE_SECURE_BOOT (0 or 1) and CORVANE_DISK0_BYTES. Fails for a FIRMWARE_TYPE it cannot
// read: a firmware guessed wrong stages a system that cannot start.
Result<MachineFacts> machine_facts();

// FIRMWARE_TYPE's value, blanks around it and case aside: uefi or efi, bios, legacy or mbr.
Result<Firmware> firmware_from_setting(std::string_view setting);

// The user's language as images name it ("zh-CN"); empty when unknown.
std::string machine_language();
