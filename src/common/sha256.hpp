#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// SHA-256 (FIPS 180-4). Uses the processor's SHA extensions where it has them, at memory
// speed, and a portable implementation elsewhere.
class Sha256 {
 public:
  enum class Engine { Best, Portable, ShaExtensions };

  // True when this processor can run Engine::ShaExtensions.
  static bool has_sha_extensions();

  explicit Sha256(Engine engine = Engine::Best);

  void update(const void* data, std::size_t size);
  void update(std::string_view data) { update(data.data(), data.size()); }

  // The digest; the object must not be updated afterwards.
  std::array<std::uint8_t, 32> finish();

  // Lower-case hexadecimal digest of `data`.
  static std::string hex(std::string_view data, Engine engine = Engine::Best);

 private:
  using BlockFunction = void (*)(std::uint32_t state[8], const std::uint8_t* data,
                                 std::size_t blocks);
  BlockFunction blocks_;
  std::uint32_t state_[8];
  std::uint8_t pending_[64];
  std::size_t pending_size_ = 0;
  std::uint64_t total_ = 0;
};
