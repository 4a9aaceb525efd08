#include "server/store/database.hpp"

#include "server/store/dialect.hpp"

namespace store {

std::int64_t Row::integer(std::size_t i) const {
  const Value& value = values.at(i);
  if (const auto* number = std::get_if<std::int64_t>(&value)) return *number;
  return 0;
}

std::string Row::text(std::size_t i) const { return maybe_text(i).value_or(""); }

std::optional<std::string> Row::maybe_text(std::size_t i) const {
  const Value& value = values.at(i);
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  if (const auto* number = std::get_if<std::int64_t>(&value)) return std::to_string(*number);
  return std::nullopt;
}

std::optional<std::int64_t> Row::maybe_integer(std::size_t i) const {
  if (null(i)) return std::nullopt;
  return integer(i);
}

Failure failure_of(const Error& error) {
  return error.kind() == ErrorKind::Unavailable ? Failure::Unavailable : Failure::Refused;
}

Error refused_by_data(std::string message) {
  return Error(std::move(message), ErrorKind::Conflict);
}

Error database_unavailable(std::string message) {
  return Error(std::move(message), ErrorKind::Unavailable);
}

Result<void> Database::exec(std::string_view sql, const std::vector<Value>& values) {
  auto rows = query(sql, values);
  if (!rows) return pass_on(rows);
  return {};
}

Result<void> Database::begin_write() { return exec(dialect::begin_write(engine())); }

Result<void> Database::commit() { return exec("COMMIT"); }

void Database::rollback() { (void)exec("ROLLBACK"); }

}  // namespace store
