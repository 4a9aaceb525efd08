#pragma once

#include <optional>

// What the systems' machine readings share (machine.cpp).
namespace platform::detail {

std::optional<bool> processor_runs_64bit();

}  // namespace platform::detail
