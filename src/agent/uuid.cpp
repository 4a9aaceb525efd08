/*
 * Draws 16 random bytes, stamps the version and variant bits into them and prints them in the
 * usual dashed form.
 */
#include "agent/uuid.hpp"

#include "common/text.hpp"
#include "platform/platform.hpp"

std::string format_uuid_v4(std::array<std::uint8_t, 16> bytes) {
  // The low four bits stay random: 0xFF becomes 0x4F here, and 0xBF in the variant byte below.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  std::string hex = to_hex(bytes.data(), bytes.size());
  // The 32 hex digits are split 8-4-4-4-12.
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20);
}

Result<std::string> new_uuid_v4() {
  std::array<std::uint8_t, 16> bytes;
  if (auto random = platform::fill_random(bytes); !random) {
    return with_context(std::move(random), "read system random source");
  }
  return format_uuid_v4(bytes);
}
