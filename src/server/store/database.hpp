#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/error.hpp"

// One connection to the console's database, SQLite or PostgreSQL, behind the same calls: a
// statement with "?" placeholders and its values, the rows it returns. The few places the two
// engines differ are in dialect.hpp.
namespace store {

enum class Engine { Sqlite, Postgres };

using Value = std::variant<std::monostate, std::int64_t, std::string>;

struct Row {
  std::vector<Value> values;
  bool null(std::size_t i) const { return std::holds_alternative<std::monostate>(values.at(i)); }
  std::int64_t integer(std::size_t i) const;  // 0 for null
  std::string text(std::size_t i) const;      // "" for null
  std::optional<std::string> maybe_text(std::size_t i) const;
  std::optional<std::int64_t> maybe_integer(std::size_t i) const;
};

// What failed at the database: a statement the data refuses (a unique key taken), or the
// database itself (gone, locked too long, out of room), which a request answers with 503.
enum class Failure { Refused, Unavailable };
Failure failure_of(const Error& error);

class Database {
 public:
  virtual ~Database() = default;
  virtual Engine engine() const = 0;
  virtual Result<std::vector<Row>> query(std::string_view sql,
                                         const std::vector<Value>& values) = 0;
  // Several statements without values (a migration).
  virtual Result<void> run_script(std::string_view sql) = 0;
  Result<void> exec(std::string_view sql, const std::vector<Value>& values = {});
  // A transaction that writes: on SQLite it takes the write lock at once (BEGIN IMMEDIATE),
  // so two writers never meet halfway.
  virtual Result<void> begin_write();
  virtual Result<void> commit();
  virtual void rollback();
};

// "sqlite:PATH" (the file is made on first use) or "postgresql://..." (a libpq connection
// string). A server on an SQLite file holds it: a second server on the same file is refused
// (SQLite has one writer), while a command line's short visit waits its turn.
enum class Use { Serving, Visiting };
Result<std::unique_ptr<Database>> open_database(const std::string& url, Use use = Use::Visiting);

// The errors of the two engines, classified.
Error refused_by_data(std::string message);
Error database_unavailable(std::string message);

}  // namespace store
