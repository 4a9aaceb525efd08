#pragma once

#include <cstdint>

#include "common/error.hpp"
#include "server/store/database.hpp"

namespace store {

// The schema's numbered steps, built into the program and run at start, each once, in its own
// transaction, noted in schema_migrations. A database a newer console made is refused.
std::int64_t latest_schema();
Result<void> migrate(Database& database, std::int64_t now);

// The schema version the database is at (0 for an empty one).
Result<std::int64_t> schema_version(Database& database);

}  // namespace store
