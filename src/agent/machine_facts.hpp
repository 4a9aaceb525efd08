#pragma once

#include "agent/machine_fit.hpp"

#include <string>

// This computer's facts, read once per run. Each may be set from outside, which is how the tests
// choose them: FIRMWARE_TYPE ("legacy" is BIOS, any other value UEFI; Secure Boot is then
// unknown, or not offered on BIOS), CORVANE_CPU_64BIT (0 or 1), CORVANE_MEMORY_BYTES,
// CORVANE_TPM_VERSION, CORVANE_SECURE_BOOT (0 or 1) and CORVANE_DISK0_BYTES.
MachineFacts machine_facts();

// The user's language as images name it ("zh-CN"); empty when unknown.
std::string machine_language();
