#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#include "server/store/database.hpp"

// The PostgreSQL the test command starts for the console's tests (tests/support/postgres.sh).
namespace testing_support {

// Its connection string (TARVIK_TEST_POSTGRES_URL); none when the run gave none.
inline std::optional<std::string> test_postgres_url() {
  const char* given = std::getenv("TARVIK_TEST_POSTGRES_URL");
  if (given == nullptr || *given == '\0') return std::nullopt;
  return std::string(given);
}

// Whether the run insists on it (TARVIK_REQUIRE_POSTGRES): then a test without it fails.
inline bool postgres_required() { return std::getenv("TARVIK_REQUIRE_POSTGRES") != nullptr; }

// Empties its database, so that a test starts from nothing; false when it cannot.
inline bool empty_test_postgres(const std::string& url) {
  auto database = store::open_database(url);
  return database && (*database)->run_script("DROP SCHEMA public CASCADE; CREATE SCHEMA public;");
}

}  // namespace testing_support

// In a test or its SetUp: skipped without the tests' PostgreSQL (failed, when the run requires
// it).
#define SKIP_WITHOUT_TEST_POSTGRES(url)                                          \
  do {                                                                           \
    if (!(url)) {                                                                \
      if (testing_support::postgres_required()) FAIL() << "no PostgreSQL given"; \
      GTEST_SKIP() << "TARVIK_TEST_POSTGRES_URL is not set";                     \
    }                                                                            \
  } while (false)
