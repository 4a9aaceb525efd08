#include "server/store/dialect.hpp"

namespace store::dialect {

std::string_view begin_write(Engine engine) {
  return engine == Engine::Sqlite ? "BEGIN IMMEDIATE" : "BEGIN";
}

std::string placeholders(Engine engine, std::string_view sql) {
  if (engine == Engine::Sqlite) return std::string(sql);
  std::string numbered;
  int next = 1;
  for (char c : sql) {
    if (c == '?') {
      numbered += "$" + std::to_string(next++);
    } else {
      numbered += c;
    }
  }
  return numbered;
}

std::string schema(Engine engine, std::string_view sql) {
  constexpr std::string_view kIdentity = "{id}";
  const std::string_view identity = engine == Engine::Sqlite
                                        ? "INTEGER PRIMARY KEY AUTOINCREMENT"
                                        : "BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY";
  std::string filled;
  for (std::size_t at = 0; at < sql.size();) {
    if (sql.substr(at, kIdentity.size()) == kIdentity) {
      filled += identity;
      at += kIdentity.size();
    } else {
      filled += sql[at++];
    }
  }
  return filled;
}

// Any number the console alone uses as its advisory lock's key.
constexpr const char* kMigrationLockKey = "7302591847";

std::string_view take_migration_lock(Engine engine) {
  static const std::string take = std::string("SELECT pg_advisory_lock(") + kMigrationLockKey + ")";
  return engine == Engine::Postgres ? std::string_view(take) : std::string_view();
}

std::string_view release_migration_lock(Engine engine) {
  static const std::string release =
      std::string("SELECT pg_advisory_unlock(") + kMigrationLockKey + ")";
  return engine == Engine::Postgres ? std::string_view(release) : std::string_view();
}

}  // namespace store::dialect
