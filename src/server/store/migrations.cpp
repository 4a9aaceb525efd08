#include "server/store/migrations.hpp"

#include <array>
#include <string_view>

#include "server/store/dialect.hpp"

namespace store {
namespace {

// Times are whole milliseconds since 1970 (UTC), written by the program: no engine's clock or
// time functions are involved. {id} is an identity primary key (dialect.hpp).
constexpr std::array<std::string_view, 3> kSteps = {
    // 1: orders, devices, commands, progress, releases, operators, tokens, audit.
    R"sql(
CREATE TABLE orders (
  id {id},
  code TEXT NOT NULL UNIQUE,
  note TEXT NOT NULL DEFAULT '',
  cancelled INTEGER NOT NULL DEFAULT 0,
  device_id TEXT,
  bound_at BIGINT,
  created_at BIGINT NOT NULL,
  created_by TEXT NOT NULL
);
CREATE TABLE order_bindings (
  id {id},
  order_code TEXT NOT NULL,
  device_id TEXT NOT NULL,
  bound_at BIGINT NOT NULL,
  ended_at BIGINT,
  ended_why TEXT
);
CREATE INDEX order_bindings_by_order ON order_bindings (order_code, id);
CREATE TABLE devices (
  device_id TEXT PRIMARY KEY,
  order_code TEXT NOT NULL,
  token_hash TEXT,
  hostname TEXT NOT NULL DEFAULT '',
  os TEXT NOT NULL DEFAULT '',
  arch TEXT NOT NULL DEFAULT '',
  agent_version TEXT NOT NULL DEFAULT '',
  registered_at BIGINT NOT NULL,
  last_seen BIGINT,
  phase TEXT NOT NULL DEFAULT 'registered',
  message TEXT NOT NULL DEFAULT '',
  last_percent BIGINT,
  completed_at BIGINT
);
CREATE TABLE commands (
  id {id},
  device_id TEXT NOT NULL,
  kind TEXT NOT NULL,
  payload TEXT NOT NULL,
  state TEXT NOT NULL,
  result TEXT,
  queued_at BIGINT NOT NULL,
  queued_by TEXT NOT NULL,
  delivered_at BIGINT,
  answered_at BIGINT
);
CREATE INDEX commands_by_device ON commands (device_id, state, id);
CREATE TABLE progress (
  id {id},
  device_id TEXT NOT NULL,
  at BIGINT NOT NULL,
  phase TEXT NOT NULL,
  percent BIGINT,
  source TEXT NOT NULL,
  message TEXT NOT NULL
);
CREATE INDEX progress_by_device ON progress (device_id, id);
CREATE TABLE releases (
  id {id},
  version TEXT NOT NULL,
  url TEXT NOT NULL,
  notes TEXT NOT NULL,
  published_at BIGINT NOT NULL,
  published_by TEXT NOT NULL
);
CREATE TABLE operators (
  name TEXT PRIMARY KEY,
  role TEXT NOT NULL,
  password_hash TEXT NOT NULL,
  created_at BIGINT NOT NULL
);
CREATE TABLE api_tokens (
  id {id},
  operator TEXT NOT NULL,
  token_hash TEXT NOT NULL UNIQUE,
  role TEXT NOT NULL,
  created_at BIGINT NOT NULL,
  expires_at BIGINT NOT NULL,
  revoked_at BIGINT
);
CREATE TABLE audit (
  id {id},
  at BIGINT NOT NULL,
  actor TEXT NOT NULL,
  action TEXT NOT NULL,
  target TEXT NOT NULL,
  detail TEXT NOT NULL,
  peer TEXT NOT NULL
);
CREATE INDEX audit_by_actor ON audit (actor, id);
)sql",
    // 2: the operators' page: its sessions, and the fleet sorted by when each was last seen.
    R"sql(
CREATE TABLE sessions (
  id {id},
  token_hash TEXT NOT NULL UNIQUE,
  operator TEXT NOT NULL,
  csrf TEXT NOT NULL,
  created_at BIGINT NOT NULL,
  last_used BIGINT NOT NULL,
  ended_at BIGINT
);
CREATE INDEX devices_by_last_seen ON devices (last_seen);
)sql",
    // 3: failed sign-ins, counted by every instance alike.
    R"sql(
CREATE TABLE sign_in_failures (
  id {id},
  key_hash TEXT NOT NULL,
  at BIGINT NOT NULL
);
CREATE INDEX sign_in_failures_by_key ON sign_in_failures (key_hash, at);
CREATE INDEX sign_in_failures_by_time ON sign_in_failures (at);
)sql",
};

}  // namespace

std::int64_t latest_schema() { return static_cast<std::int64_t>(kSteps.size()); }

Result<std::int64_t> schema_version(Database& database) {
  if (auto made = database.run_script(
          "CREATE TABLE IF NOT EXISTS schema_migrations (version BIGINT PRIMARY KEY, "
          "applied_at BIGINT NOT NULL)");
      !made) {
    return pass_on(made);
  }
  auto rows = database.query("SELECT MAX(version) FROM schema_migrations", {});
  if (!rows) return pass_on(rows);
  return rows->empty() ? 0 : rows->front().integer(0);
}

namespace {

Result<void> migrate_held(Database& database, std::int64_t now);

}  // namespace

Result<void> migrate(Database& database, std::int64_t now) {
  // Another console migrating the same database is waited for; then this one finds its work
  // done.
  std::string_view take = dialect::take_migration_lock(database.engine());
  if (!take.empty()) {
    if (auto held = database.query(std::string(take), {}); !held) return pass_on(held);
  }
  Result<void> migrated = migrate_held(database, now);
  if (!take.empty())
    (void)database.query(std::string(dialect::release_migration_lock(database.engine())), {});
  return migrated;
}

namespace {

Result<void> migrate_held(Database& database, std::int64_t now) {
  auto version = schema_version(database);
  if (!version) return with_context(std::move(version), "read the schema's version");
  if (*version > latest_schema()) {
    return fail("the database is at schema " + std::to_string(*version) +
                ", made by a newer console; this one knows up to " +
                std::to_string(latest_schema()) + ": run the newer console");
  }
  for (std::int64_t step = *version + 1; step <= latest_schema(); ++step) {
    if (auto begun = database.begin_write(); !begun) return pass_on(begun);
    auto applied = database.run_script(
        dialect::schema(database.engine(), kSteps[static_cast<std::size_t>(step - 1)]));
    if (applied) {
      applied = database.exec("INSERT INTO schema_migrations (version, applied_at) VALUES (?, ?)",
                              {step, now});
    }
    if (applied) applied = database.commit();
    if (!applied) {
      database.rollback();
      return with_context(std::move(applied), "migrate to schema " + std::to_string(step));
    }
  }
  return {};
}

}  // namespace

}  // namespace store
