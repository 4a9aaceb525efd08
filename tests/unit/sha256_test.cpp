/*
 * Checks both SHA-256 engines against published digests, then against each other, and checks that
 * hashing in pieces equals hashing whole.
 */
#include "common/sha256.hpp"

#include <gtest/gtest.h>

#include <random>

namespace {

std::vector<Sha256::Engine> engines() {
  std::vector<Sha256::Engine> list{Sha256::Engine::Portable};
  // Asked first, because running these instructions on a processor without them would crash the
  // test program.
  if (Sha256::has_sha_extensions()) list.push_back(Sha256::Engine::ShaExtensions);
  return list;
}

TEST(Sha256, KnownDigests) {
  struct Case {
    std::string data;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (auto engine : engines()) {
    for (const auto& c : cases) EXPECT_EQ(Sha256::hex(c.data, engine), c.digest) << c.data.size();
  }
}

TEST(Sha256, EnginesAgreeOnEveryLengthAndSplit) {
  if (!Sha256::has_sha_extensions()) GTEST_SKIP() << "no SHA extensions on this processor";
  // The fixed seed makes a failing length repeatable.
  std::mt19937 random(7);
  std::string data(4096 + 130, '\0');
  for (char& c : data) c = static_cast<char>(random());
  // Each length up to 300 is tried, covering the padding edges of several 64-byte blocks; after
  // that, strides of 257 keep the test quick.
  for (std::size_t length = 0; length <= data.size(); length += length < 300 ? 1 : 257) {
    std::string_view piece(data.data(), length);
    EXPECT_EQ(Sha256::hex(piece, Sha256::Engine::ShaExtensions),
              Sha256::hex(piece, Sha256::Engine::Portable))
        << length;
  }
  // Fed in uneven pieces, the digest is the same as fed whole.
  Sha256 split;
  // Steps run 1, 4, 13, 40, 24, 73 and so on, never above 97, so pieces end at varied places
  // within a block. substr shortens the last one.
  for (std::size_t at = 0, step = 1; at < data.size(); at += step, step = step * 3 % 97 + 1) {
    split.update(std::string_view(data).substr(at, step));
  }
  auto digest = split.finish();
  Sha256 whole;
  whole.update(data);
  EXPECT_EQ(digest, whole.finish());
}

}  // namespace
