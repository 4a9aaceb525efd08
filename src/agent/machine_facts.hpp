#pragma once

#include "agent/machine_fit.hpp"

#include <string>

// This computer's facts, read once per run. Each may be set from outside, which is how the tests
// choose them: FIRMWARE_TYPE ("legacy" is BIOS, any other value UEFI), CORVANE_CPU_64BIT (0 or
// 1), CORVANE_MEMORY_BYTES and CORVANE_TPM_VERSION.
MachineFacts machine_facts();

// The user's language as images name it ("zh-CN"); empty when unknown.
std::string machine_language();
