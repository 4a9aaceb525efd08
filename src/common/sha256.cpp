/*
 * Computes SHA-256 over data that arrives in pieces. The constructor picks a block function,
 * portable or using the x86 SHA instructions, and both advance the same eight-word state. update
 * passes whole 64-byte blocks to it and keeps the remainder in pending_; finish pads through
 * update and reads the digest from the state. finish does not reset anything, so an object serves
 * for one digest.
 */
#include "common/sha256.hpp"

#include <cstring>

#include "common/text.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define TARVIK_SHA_X86 1
#endif

namespace {

// The 16-byte alignment is required by the aligned load of four constants in
// blocks_sha_extensions.
alignas(16) constexpr std::uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

constexpr std::uint32_t kInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                       0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// `n` must be 1 to 31: at 0 the left shift would be by 32, which is undefined.
inline std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

void blocks_portable(std::uint32_t state[8], const std::uint8_t* data, std::size_t blocks) {
  for (; blocks > 0; --blocks, data += 64) {
    std::uint32_t w[64];
    for (int i = 0; i < 16; ++i) {
      // Words are big-endian whatever the host's byte order: bytes 61 62 63 80 give 0x61626380.
      w[i] = (std::uint32_t(data[4 * i]) << 24) | (std::uint32_t(data[4 * i + 1]) << 16) |
             (std::uint32_t(data[4 * i + 2]) << 8) | std::uint32_t(data[4 * i + 3]);
    }
    for (int i = 16; i < 64; ++i) {
      std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int i = 0; i < 64; ++i) {
      std::uint32_t t1 =
          h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
      std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      // Assigned from h upwards, so each variable takes its neighbour's value from before this
      // round.
      h = g, g = f, f = e, e = d + t1, d = c, c = b, b = a, a = t1 + t2;
    }
    state[0] += a, state[1] += b, state[2] += c, state[3] += d;
    state[4] += e, state[5] += f, state[6] += g, state[7] += h;
  }
}

#ifdef TARVIK_SHA_X86
// Four rounds per step; the message schedule runs ahead with the SHA extensions' helpers.
__attribute__((target("sha,sse4.1,ssse3"))) void blocks_sha_extensions(std::uint32_t state[8],
                                                                       const std::uint8_t* data,
                                                                       std::size_t blocks) {
  // Reverses the bytes within each 32-bit lane, turning big-endian input into host words.
  const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  // Register names list the lanes from high to low. The SHA instructions want the state as ABEF
  // and CDGH, so these shuffles regroup it once before the loop, and the mirrored ones after it
  // restore the order.
  __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0]));
  __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4]));
  __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
  hgfe = _mm_shuffle_epi32(hgfe, 0x1B);
  __m128i abef = _mm_alignr_epi8(cdab, hgfe, 8);
  __m128i cdgh = _mm_blend_epi16(hgfe, cdab, 0xF0);

  for (; blocks > 0; --blocks, data += 64) {
    const __m128i abef_before = abef, cdgh_before = cdgh;
    __m128i w[4];
#pragma GCC unroll 16
    for (int step = 0; step < 16; ++step) {
      __m128i& current = w[step % 4];
      if (step < 4) {
        current = _mm_shuffle_epi8(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * step)), byte_swap);
      }
      __m128i message = _mm_add_epi32(
          current, _mm_load_si128(reinterpret_cast<const __m128i*>(&kRound[4 * step])));
      // Each call does two rounds and returns the new ABEF, while the old ABEF serves as the new
      // CDGH. The variables thus swap roles here and swap back at the second call, whose shuffle
      // brings the upper two message words down.
      cdgh = _mm_sha256rnds2_epu32(cdgh, abef, message);
      if (step >= 3 && step < 15) {
        __m128i& next = w[(step + 1) % 4];
        // Completes the next four schedule words. At step 3, w[0] already holds the msg1 result
        // for words 0 to 3; this adds words 9 to 12, and msg2 adds the rest to give words 16 to
        // 19.
        next = _mm_add_epi32(next, _mm_alignr_epi8(current, w[(step + 3) % 4], 4));
        next = _mm_sha256msg2_epu32(next, current);
      }
      abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(message, 0x0E));
      if (step >= 1 && step <= 12) {
        // Must come after the alignr above, which still needs the plain words that msg1
        // overwrites. Step 12 is the last, since it prepares words 60 to 63.
        __m128i& previous = w[(step + 3) % 4];
        previous = _mm_sha256msg1_epu32(previous, current);
      }
    }
    abef = _mm_add_epi32(abef, abef_before);
    cdgh = _mm_add_epi32(cdgh, cdgh_before);
  }

  __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
  __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), _mm_blend_epi16(feba, dchg, 0xF0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), _mm_alignr_epi8(dchg, feba, 8));
}
#endif

}  // namespace

bool Sha256::has_sha_extensions() {
#ifdef TARVIK_SHA_X86
  // Asked of the processor once, on first use. The leaf 1 flags are saved before the leaf 7 query
  // overwrites the registers.
  static const bool supported = [] {
    unsigned eax, ebx, ecx, edx;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
    bool sse41 = (ecx & bit_SSE4_1) != 0, ssse3 = (ecx & bit_SSSE3) != 0;
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
    return sse41 && ssse3 && (ebx & bit_SHA) != 0;
  }();
  return supported;
#else
  return false;
#endif
}

Sha256::Sha256(Engine engine) : blocks_(blocks_portable) {
#ifdef TARVIK_SHA_X86
  // Asking for another engine than Portable is a preference: without processor support the
  // portable function stays.
  if (engine != Engine::Portable && has_sha_extensions()) blocks_ = blocks_sha_extensions;
#else
  (void)engine;
#endif
  std::memcpy(state_, kInitial, sizeof state_);
}

// Between calls pending_size_ is below 64. With 60 bytes pending, 200 more fill the block with 4,
// hash three blocks directly and leave 4 pending.
void Sha256::update(const void* data, std::size_t size) {
  auto* bytes = static_cast<const std::uint8_t*>(data);
  total_ += size;
  if (pending_size_ > 0) {
    std::size_t take = std::min(size, 64 - pending_size_);
    std::memcpy(pending_ + pending_size_, bytes, take);
    pending_size_ += take, bytes += take, size -= take;
    // The block is still not full; going on would overwrite the pending bytes and their count.
    if (pending_size_ < 64) return;
    blocks_(state_, pending_, 1);
    pending_size_ = 0;
  }
  if (size >= 64) {
    blocks_(state_, bytes, size / 64);
    bytes += size - size % 64;
    size %= 64;
  }
  std::memcpy(pending_, bytes, size);
  pending_size_ = size;
}

std::array<std::uint8_t, 32> Sha256::finish() {
  // Taken before update runs, because update adds the padding to total_ as well.
  std::uint64_t bits = total_ * 8;
  std::uint8_t tail[72] = {0x80};
  // The padding is the byte 0x80, zeros up to 56 mod 64, then the bit length in 8 big-endian
  // bytes. With 3 bytes pending, pad is 53 and 3 + 53 + 8 = 64. With 56 pending the length no
  // longer fits, so pad is 64 and a second block follows; that case fills all 72 bytes of tail.
  std::size_t pad = (pending_size_ < 56 ? 56 : 120) - pending_size_;
  for (int i = 0; i < 8; ++i) tail[pad + i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
  update(tail, pad + 8);
  std::array<std::uint8_t, 32> digest;
  for (int i = 0; i < 8; ++i) {
    for (int k = 0; k < 4; ++k)
      digest[4 * i + k] = static_cast<std::uint8_t>(state_[i] >> (24 - 8 * k));
  }
  return digest;
}

std::string Sha256::hex(std::string_view data, Engine engine) {
  Sha256 hash(engine);
  hash.update(data);
  auto digest = hash.finish();
  return to_hex(digest.data(), digest.size());
}
