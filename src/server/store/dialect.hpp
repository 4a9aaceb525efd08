#pragma once

#include <string>
#include <string_view>

#include "server/store/database.hpp"

// Where SQLite and PostgreSQL differ, for the statements the store writes once.
namespace store::dialect {

// The statement that starts a writing transaction.
std::string_view begin_write(Engine engine);

// `sql` with its "?" placeholders as the engine numbers them ("$1", "$2", ... for PostgreSQL).
// The store's statements hold no "?" inside a quoted text.
std::string placeholders(Engine engine, std::string_view sql);

// The statements that hold and let go of the lock migrations take, so that consoles starting
// together on one database migrate one after another; empty where the engine needs none (a
// SQLite file serves one console, which its lock file ensures).
std::string_view take_migration_lock(Engine engine);
std::string_view release_migration_lock(Engine engine);

// A migration's text with its marks filled in: {id} for an identity primary key.
std::string schema(Engine engine, std::string_view sql);

}  // namespace store::dialect
