#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "agent/editions.hpp"

// Whether this computer can run an edition: one rule table for the agent (which refuses before
// it stages anything) and the client (which shows the verdict on the picker). A fact nobody
// could learn decides nothing.

enum class Firmware { Uefi, Bios };

struct MachineFacts {
  std::optional<Firmware> firmware;
  std::optional<bool> runs_64bit;  // the processor's, not the running system's
  std::optional<std::uint64_t> memory_bytes;
  std::optional<int> tpm_version;  // 0: none
  std::optional<bool> secure_boot_capable;
  std::optional<std::uint64_t> disk0_bytes;
  bool operator==(const MachineFacts&) const = default;
};

enum class FitReason {
  // Refusals: the edition cannot be installed here.
  No64BitProcessor,     // a 64-bit image on a processor without 64-bit support
  Windows11NeedsUefi,   // Windows 11 on BIOS firmware
  Image32BitOnUefi,     // no 32-bit UEFI loader on these machines
  ImageLargerThanDisk,  // the image does not fit on disk 0
  // Warnings: allowed, and shown.
  Windows7OnUefi,  // boots only with the firmware's compatibility support
  Windows11WithoutTpm2,
  Windows11WithoutSecureBoot,
  Windows11WithLittleMemory,  // under 4 GiB
  Windows11OnASmallDisk,      // disk 0 under 64 GB
};

inline constexpr std::uint64_t kWindows11Memory = 4ull << 30;
inline constexpr std::uint64_t kWindows11Disk = 64'000'000'000ull;

bool is_refusal(FitReason reason);

// The refusals first, then the warnings, each in the order above. `image_bytes` is the image's
// size once installed, when known.
std::vector<FitReason> judge_fit(const MachineFacts& facts, SystemKind system,
                                 std::optional<std::uint64_t> image_bytes);

// What the agent says of a reason.
std::string_view fit_reason_text(FitReason reason);
