// The console's database in one SQLite file: WAL (readers never wait for the writer), a busy
// time-out for the one writer at a time, and each statement prepared once per connection.

#include <sqlite3.h>

#include <map>
#include <mutex>

#include "common/path_text.hpp"
#include "platform/platform.hpp"
#include "server/store/database.hpp"
#include "server/store/engines.hpp"

namespace store {
namespace {

constexpr int kBusyMilliseconds = 5000;

// One server per file: the lock beside it is this process's for as long as a connection is
// open, however many there are; and its writers take turns in the process, a queue instead of
// SQLite's busy handler, which sleeps.
struct ServedFile {
  platform::File lock;
  std::mutex writer;
};

class FileLock {
 public:
  static Result<std::shared_ptr<ServedFile>> take(const std::filesystem::path& database) {
    static std::mutex mutex;
    static std::map<std::string, std::weak_ptr<ServedFile>> held;
    std::lock_guard lock(mutex);
    std::string key = path_text(database);
    if (auto kept = held[key].lock()) return kept;
    auto taken = platform::File::try_lock(utf8_path(key + ".lock"));
    if (!taken) return pass_on(taken);
    if (!*taken) {
      return fail(Error("another console is using " + key +
                            ": SQLite has one writer; run one console per file (or PostgreSQL "
                            "for several)",
                        ErrorKind::Unavailable));
    }
    auto shared = std::make_shared<ServedFile>(std::move(**taken));
    held[key] = shared;
    return shared;
  }
};

bool is_unavailable(int code) {
  switch (code & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_IOERR:
    case SQLITE_FULL:
    case SQLITE_CANTOPEN:
    case SQLITE_NOMEM:
    case SQLITE_READONLY:
      return true;
    default:
      return false;
  }
}

class SqliteDatabase : public Database {
 public:
  SqliteDatabase(sqlite3* db, std::shared_ptr<ServedFile> served)
      : db_(db), served_(std::move(served)) {}
  ~SqliteDatabase() override {
    for (auto& [sql, statement] : statements_) sqlite3_finalize(statement);
    sqlite3_close(db_);
  }

  Engine engine() const override { return Engine::Sqlite; }

  Result<std::vector<Row>> query(std::string_view sql, const std::vector<Value>& values) override {
    auto statement = prepared(sql);
    if (!statement) return pass_on(statement);
    sqlite3_stmt* s = *statement;
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
    for (std::size_t i = 0; i < values.size(); ++i) {
      int at = static_cast<int>(i + 1);
      if (const auto* number = std::get_if<std::int64_t>(&values[i])) {
        sqlite3_bind_int64(s, at, *number);
      } else if (const auto* text = std::get_if<std::string>(&values[i])) {
        sqlite3_bind_text(s, at, text->data(), static_cast<int>(text->size()), SQLITE_TRANSIENT);
      } else {
        sqlite3_bind_null(s, at);
      }
    }
    std::vector<Row> rows;
    for (;;) {
      int stepped = sqlite3_step(s);
      if (stepped == SQLITE_DONE) break;
      if (stepped != SQLITE_ROW) {
        Error error = failure(stepped);
        sqlite3_reset(s);
        return fail(std::move(error));
      }
      Row row;
      int columns = sqlite3_column_count(s);
      for (int c = 0; c < columns; ++c) {
        switch (sqlite3_column_type(s, c)) {
          case SQLITE_INTEGER:
            row.values.emplace_back(static_cast<std::int64_t>(sqlite3_column_int64(s, c)));
            break;
          case SQLITE_NULL:
            row.values.emplace_back(std::monostate{});
            break;
          default: {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, c));
            row.values.emplace_back(
                std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(s, c))));
          }
        }
      }
      rows.push_back(std::move(row));
    }
    sqlite3_reset(s);
    return rows;
  }

  Result<void> begin_write() override {
    if (served_) served_->writer.lock();
    auto begun = Database::begin_write();
    if (!begun && served_) served_->writer.unlock();
    writing_ = static_cast<bool>(begun);
    return begun;
  }
  Result<void> commit() override {
    auto committed = Database::commit();
    if (committed) end_writing();
    return committed;
  }
  void rollback() override {
    Database::rollback();
    end_writing();
  }

  Result<void> run_script(std::string_view sql) override {
    char* message = nullptr;
    int done = sqlite3_exec(db_, std::string(sql).c_str(), nullptr, nullptr, &message);
    if (done == SQLITE_OK) return {};
    std::string said = message != nullptr ? message : sqlite3_errstr(done);
    sqlite3_free(message);
    return fail(is_unavailable(done) ? database_unavailable(said) : refused_by_data(said));
  }

 private:
  Result<sqlite3_stmt*> prepared(std::string_view sql) {
    std::string key(sql);
    if (auto found = statements_.find(key); found != statements_.end()) return found->second;
    sqlite3_stmt* statement = nullptr;
    int done = sqlite3_prepare_v3(db_, key.c_str(), static_cast<int>(key.size()),
                                  SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
    if (done != SQLITE_OK) return fail(failure(done));
    statements_.emplace(std::move(key), statement);
    return statement;
  }

  void end_writing() {
    if (writing_ && served_) served_->writer.unlock();
    writing_ = false;
  }

  Error failure(int code) const {
    std::string said = sqlite3_errmsg(db_);
    return is_unavailable(code) ? database_unavailable("sqlite: " + said)
                                : refused_by_data("sqlite: " + said);
  }

  sqlite3* db_;
  std::shared_ptr<ServedFile> served_;  // none for a command line's visit
  bool writing_ = false;
  std::map<std::string, sqlite3_stmt*, std::less<>> statements_;
};

}  // namespace

Result<std::unique_ptr<Database>> open_sqlite(const std::filesystem::path& path, Use use) {
  std::shared_ptr<ServedFile> held;
  if (use == Use::Serving) {
    auto lock = FileLock::take(path);
    if (!lock) return pass_on(lock);
    held = std::move(*lock);
  }
  sqlite3* db = nullptr;
  int opened = sqlite3_open_v2(
      path_text(path).c_str(), &db,
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
      nullptr);
  if (opened != SQLITE_OK) {
    std::string said = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(opened);
    sqlite3_close(db);
    return fail(database_unavailable("open " + path_text(path) + ": " + said));
  }
  sqlite3_busy_timeout(db, kBusyMilliseconds);
  auto database = std::make_unique<SqliteDatabase>(db, std::move(held));
  if (auto set = database->run_script(
          "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;");
      !set) {
    return with_context(std::move(set), "set up " + path_text(path));
  }
  return std::unique_ptr<Database>(std::move(database));
}

}  // namespace store
