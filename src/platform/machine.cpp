// What every system reads of the processor alike.

#include <cpuid.h>

#include "platform/machine_detail.hpp"

namespace platform::detail {

std::optional<bool> processor_runs_64bit() {
  // The extended leaf's long-mode bit: what the processor can do, not the running system.
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(0x80000001, &eax, &ebx, &ecx, &edx) == 0) return std::nullopt;
  return (edx & (1u << 29)) != 0;
}

}  // namespace platform::detail
