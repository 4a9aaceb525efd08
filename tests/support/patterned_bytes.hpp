#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace testing_support {

// Bytes that differ at every offset, so a piece written in the wrong place shows; another seed
// gives other bytes (a file that changed on the server).
inline std::string patterned_bytes(std::size_t size, unsigned seed = 1) {
  std::string content(size, '\0');
  std::uint32_t state = seed;
  for (char& c : content) {
    state = state * 1664525u + 1013904223u;
    c = static_cast<char>(state >> 24);
  }
  return content;
}

}  // namespace testing_support
