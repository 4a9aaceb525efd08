// The console's database on a PostgreSQL server (libpq): each statement prepared once per
// connection, values sent as text; a connection lost is made again at the next statement, so
// the console recovers from a restart of the server without one of its own.

#include <libpq-fe.h>

#include <map>

#include "server/store/database.hpp"
#include "server/store/dialect.hpp"
#include "server/store/engines.hpp"

namespace store {
namespace {

constexpr Oid kInt8 = 20, kInt2 = 21, kInt4 = 23;

class PostgresDatabase : public Database {
 public:
  explicit PostgresDatabase(PGconn* connection) : connection_(connection) {}
  ~PostgresDatabase() override { PQfinish(connection_); }

  Engine engine() const override { return Engine::Postgres; }

  Result<std::vector<Row>> query(std::string_view sql, const std::vector<Value>& values) override {
    if (auto alive = ensure_connected(); !alive) return pass_on(alive);
    auto name = prepared(sql);
    if (!name) return pass_on(name);
    std::vector<std::string> texts(values.size());
    std::vector<const char*> pointers(values.size(), nullptr);
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (const auto* number = std::get_if<std::int64_t>(&values[i])) {
        texts[i] = std::to_string(*number);
        pointers[i] = texts[i].c_str();
      } else if (const auto* text = std::get_if<std::string>(&values[i])) {
        pointers[i] = text->c_str();
      }
    }
    PGresult* result = PQexecPrepared(connection_, name->c_str(), static_cast<int>(values.size()),
                                      pointers.data(), nullptr, nullptr, 0);
    auto checked = check(result);
    if (!checked) return pass_on(checked);
    std::vector<Row> rows;
    int count = PQntuples(result), columns = PQnfields(result);
    rows.reserve(static_cast<std::size_t>(count));
    for (int r = 0; r < count; ++r) {
      Row row;
      for (int c = 0; c < columns; ++c) {
        if (PQgetisnull(result, r, c)) {
          row.values.emplace_back(std::monostate{});
          continue;
        }
        std::string text(PQgetvalue(result, r, c),
                         static_cast<std::size_t>(PQgetlength(result, r, c)));
        Oid type = PQftype(result, c);
        if (type == kInt8 || type == kInt4 || type == kInt2) {
          row.values.emplace_back(static_cast<std::int64_t>(std::stoll(text)));
        } else {
          row.values.emplace_back(std::move(text));
        }
      }
      rows.push_back(std::move(row));
    }
    PQclear(result);
    return rows;
  }

  Result<void> run_script(std::string_view sql) override {
    if (auto alive = ensure_connected(); !alive) return pass_on(alive);
    PGresult* result = PQexec(connection_, std::string(sql).c_str());
    auto checked = check(result);
    if (!checked) return pass_on(checked);
    PQclear(result);
    return {};
  }

 private:
  Result<void> ensure_connected() {
    if (PQstatus(connection_) == CONNECTION_OK) return {};
    PQreset(connection_);
    statements_.clear();  // a new session holds none of them
    if (PQstatus(connection_) != CONNECTION_OK)
      return fail(database_unavailable("postgresql: " + last_message()));
    return {};
  }

  Result<std::string> prepared(std::string_view sql) {
    if (auto found = statements_.find(sql); found != statements_.end()) return found->second;
    std::string name = "s" + std::to_string(statements_.size() + 1);
    std::string numbered = dialect::placeholders(Engine::Postgres, sql);
    PGresult* result = PQprepare(connection_, name.c_str(), numbered.c_str(), 0, nullptr);
    auto checked = check(result);
    if (!checked) return pass_on(checked);
    PQclear(result);
    statements_.emplace(std::string(sql), name);
    return name;
  }

  // Frees a failed result; classifies its failure by its SQLSTATE's class.
  Result<void> check(PGresult* result) {
    ExecStatusType status = PQresultStatus(result);
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return {};
    const char* state = result != nullptr ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    std::string code = state != nullptr ? state : "";
    std::string message = "postgresql: " + last_message();
    PQclear(result);
    bool lost = PQstatus(connection_) != CONNECTION_OK || code.empty() || code.starts_with("08") ||
                code.starts_with("53") || code.starts_with("57") || code.starts_with("58");
    if (lost) statements_.clear();
    return fail(lost ? database_unavailable(message) : refused_by_data(message));
  }

  std::string last_message() const {
    std::string said = PQerrorMessage(connection_);
    while (!said.empty() && (said.back() == '\n' || said.back() == ' ')) said.pop_back();
    return said;
  }

  PGconn* connection_;
  std::map<std::string, std::string, std::less<>> statements_;
};

}  // namespace

Result<std::unique_ptr<Database>> open_postgres(const std::string& connection) {
  PGconn* made = PQconnectdb(connection.c_str());
  if (made == nullptr) return fail(database_unavailable("postgresql: out of memory"));
  if (PQstatus(made) != CONNECTION_OK) {
    std::string said = PQerrorMessage(made);
    while (!said.empty() && said.back() == '\n') said.pop_back();
    PQfinish(made);
    return fail(database_unavailable("postgresql: " + said));
  }
  // Notices (a table already there, say) are no one's business on the terminal.
  PQsetNoticeProcessor(
      made, [](void*, const char*) {}, nullptr);
  return std::unique_ptr<Database>(std::make_unique<PostgresDatabase>(made));
}

Result<std::unique_ptr<Database>> open_database(const std::string& url, Use use) {
  constexpr std::string_view kSqlite = "sqlite:";
  if (url.starts_with(kSqlite)) {
    std::string path = url.substr(kSqlite.size());
    if (path.empty()) return fail("sqlite: needs a file: sqlite:PATH");
    return open_sqlite(std::filesystem::path(path), use);
  }
  if (url.starts_with("postgresql://") || url.starts_with("postgres://")) return open_postgres(url);
  return fail("unknown database " + url + ": expected sqlite:PATH or postgresql://...");
}

}  // namespace store
