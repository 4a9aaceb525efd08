/*
 * Checks the version 4 layout on fixed bytes, then that generated identifiers differ and match the
 * pattern.
 */
#include "agent/uuid.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "support/text_checks.hpp"

namespace {

TEST(Uuid, SetsVersionAndVariantBits) {
  // All ones prove that bits get cleared (f to 4, f to b); all zeros prove that they get set.
  std::array<std::uint8_t, 16> ones;
  ones.fill(0xFF);
  EXPECT_EQ(format_uuid_v4(ones), "ffffffff-ffff-4fff-bfff-ffffffffffff");
  std::array<std::uint8_t, 16> zeros{};
  EXPECT_EQ(format_uuid_v4(zeros), "00000000-0000-4000-8000-000000000000");
}

TEST(Uuid, FreshOnesDiffer) {
  auto first = new_uuid_v4();
  auto second = new_uuid_v4();
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_TRUE(std::regex_match(*first, testing_support::uuid_pattern()));
}

}  // namespace
