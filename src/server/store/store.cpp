#include "server/store/store.hpp"

#include <sodium.h>

#include <algorithm>

namespace store {
namespace {

std::optional<std::int64_t> maybe(const Row& row, std::size_t i) { return row.maybe_integer(i); }

Value number_or_null(const std::optional<std::int64_t>& number) {
  return number ? Value(*number) : Value(std::monostate{});
}

// The time a device completed, when the phase it reports says it did.
Value completed_now(const std::string& phase, std::int64_t now) {
  return phase == "completed" ? Value(now) : Value(std::monostate{});
}

// Hashes are hex of the same length: compared in constant time all the same.
bool same_hash(const std::string& a, const std::string& b) {
  return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

constexpr const char* kDeviceColumns =
    "device_id, order_code, hostname, os, arch, agent_version, registered_at, last_seen, phase, "
    "message, last_percent, CASE WHEN token_hash IS NULL THEN 0 ELSE 1 END";

DeviceRecord device_of(const Row& row) {
  return DeviceRecord{row.text(0), row.text(1), row.text(2),    row.text(3),
                      row.text(4), row.text(5), row.integer(6), maybe(row, 7),
                      row.text(8), row.text(9), maybe(row, 10), row.integer(11) != 0};
}

constexpr const char* kCommandColumns =
    "id, device_id, kind, payload, state, result, queued_at, queued_by, delivered_at, answered_at";

CommandRecord command_of(const Row& row) {
  return CommandRecord{row.integer(0), row.text(1),       row.text(2),    row.text(3),
                       row.text(4),    row.maybe_text(5), row.integer(6), row.text(7),
                       maybe(row, 8),  maybe(row, 9)};
}

}  // namespace

template <class Work>
auto Store::in_transaction(Work work) -> decltype(work()) {
  if (auto begun = db_.begin_write(); !begun) return pass_on(begun);
  auto done = work();
  if (!done) {
    db_.rollback();
    return done;
  }
  if (auto committed = db_.commit(); !committed) {
    db_.rollback();
    return pass_on(committed);
  }
  return done;
}

Result<void> Store::add_audit(const Actor& actor, const std::string& action,
                              const std::string& target, const std::string& detail,
                              std::int64_t now) {
  return db_.exec(
      "INSERT INTO audit (at, actor, action, target, detail, peer) VALUES (?, ?, ?, ?, ?, ?)",
      {now, actor.name, action, target, detail, actor.peer});
}

Result<bool> Store::token_matches(const std::string& device_id, const std::string& token_hash) {
  auto rows = db_.query("SELECT token_hash FROM devices WHERE device_id = ?", {device_id});
  if (!rows) return pass_on(rows);
  if (rows->empty() || rows->front().null(0)) return false;
  return same_hash(rows->front().text(0), token_hash);
}

Result<Registration> Store::register_device(const DeviceFacts& facts, const std::string& token_hash,
                                            std::int64_t now) {
  return in_transaction([&]() -> Result<Registration> {
    auto order =
        db_.query("SELECT cancelled, device_id FROM orders WHERE code = ?", {facts.order_code});
    if (!order) return pass_on(order);
    if (order->empty() || order->front().integer(0) != 0) return Registration::UnknownOrder;
    std::optional<std::string> bound = order->front().maybe_text(1);
    if (bound && *bound != facts.device_id) {
      // A reinstalled computer comes back with a new id: it takes the order once the one
      // bound finished (or an operator set the order free).
      auto other = db_.query("SELECT phase FROM devices WHERE device_id = ?", {*bound});
      if (!other) return pass_on(other);
      bool finished = !other->empty() && other->front().text(0) == "completed";
      if (!finished) return Registration::BoundElsewhere;
      if (auto ended =
              db_.exec("UPDATE order_bindings SET ended_at = ?, ended_why = 'completed' WHERE "
                       "order_code = ? AND device_id = ? AND ended_at IS NULL",
                       {now, facts.order_code, *bound});
          !ended) {
        return pass_on(ended);
      }
      if (auto audited = add_audit({"console", ""}, "order.rebound", facts.order_code,
                                   "from " + *bound + " to " + facts.device_id, now);
          !audited) {
        return pass_on(audited);
      }
      bound.reset();
    }
    if (!bound) {
      if (auto bound_now = db_.exec("UPDATE orders SET device_id = ?, bound_at = ? WHERE code = ?",
                                    {facts.device_id, now, facts.order_code});
          !bound_now) {
        return pass_on(bound_now);
      }
      if (auto noted = db_.exec(
              "INSERT INTO order_bindings (order_code, device_id, bound_at) VALUES (?, ?, ?)",
              {facts.order_code, facts.device_id, now});
          !noted) {
        return pass_on(noted);
      }
    }
    auto known = db_.query("SELECT 1 FROM devices WHERE device_id = ?", {facts.device_id});
    if (!known) return pass_on(known);
    Result<void> stored;
    if (known->empty()) {
      stored = db_.exec(
          "INSERT INTO devices (device_id, order_code, token_hash, hostname, os, arch, "
          "agent_version, registered_at, last_seen, phase) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, "
          "'registered')",
          {facts.device_id, facts.order_code, token_hash, facts.hostname, facts.os, facts.arch,
           facts.agent_version, now, now});
    } else {
      stored = db_.exec(
          "UPDATE devices SET order_code = ?, token_hash = ?, hostname = ?, os = ?, arch = ?, "
          "agent_version = ?, last_seen = ? WHERE device_id = ?",
          {facts.order_code, token_hash, facts.hostname, facts.os, facts.arch, facts.agent_version,
           now, facts.device_id});
    }
    if (!stored) return pass_on(stored);
    return Registration::Bound;
  });
}

Result<std::pair<Delivery, std::vector<CommandRecord>>> Store::heartbeat(const Beat& beat,
                                                                         std::int64_t now,
                                                                         std::int64_t answer_within,
                                                                         bool last_seen_later) {
  using Answer = std::pair<Delivery, std::vector<CommandRecord>>;
  return in_transaction([&]() -> Result<Answer> {
    auto matches = token_matches(beat.device_id, beat.token_hash);
    if (!matches) return pass_on(matches);
    if (!*matches) return Answer{Delivery::Unauthorized, {}};
    // Most heartbeats say what the last one said: then nothing of the device is written here.
    std::string unchanged = last_seen_later
                                ? " AND (phase IS DISTINCT FROM ? OR message IS DISTINCT FROM ? OR "
                                  "agent_version IS DISTINCT FROM ?)"
                                : "";
    std::vector<Value> values = {
        beat.phase,    beat.message, beat.agent_version, now, completed_now(beat.phase, now),
        beat.device_id};
    if (last_seen_later)
      values.insert(values.end(), {beat.phase, beat.message, beat.agent_version});
    if (auto seen =
            db_.exec("UPDATE devices SET phase = ?, message = ?, agent_version = ?, last_seen = ?, "
                     "completed_at = COALESCE(?, completed_at) WHERE device_id = ?" +
                         unchanged,
                     values);
        !seen) {
      return pass_on(seen);
    }
    if (auto late =
            db_.exec("UPDATE commands SET state = 'no_answer' WHERE device_id = ? AND state = "
                     "'delivered' AND delivered_at < ?",
                     {beat.device_id, now - answer_within});
        !late) {
      return pass_on(late);
    }
    // Taken by the update itself: a second heartbeat at the same instant finds none of them
    // queued any more.
    auto taken = db_.query(std::string("UPDATE commands SET state = 'delivered', delivered_at = ? "
                                       "WHERE device_id = ? AND state = 'queued' RETURNING ") +
                               kCommandColumns,
                           {now, beat.device_id});
    if (!taken) return pass_on(taken);
    std::vector<CommandRecord> commands;
    for (const Row& row : *taken) commands.push_back(command_of(row));
    std::sort(commands.begin(), commands.end(),
              [](const CommandRecord& a, const CommandRecord& b) { return a.id < b.id; });
    return Answer{Delivery::Delivered, std::move(commands)};
  });
}

Result<void> Store::write_last_seen(const std::vector<std::pair<std::string, std::int64_t>>& seen) {
  constexpr std::size_t kPerTransaction = 1000;
  for (std::size_t start = 0; start < seen.size(); start += kPerTransaction) {
    auto written = in_transaction([&]() -> Result<void> {
      for (std::size_t i = start; i < std::min(seen.size(), start + kPerTransaction); ++i) {
        if (auto set = db_.exec("UPDATE devices SET last_seen = ? WHERE device_id = ? AND "
                                "(last_seen IS NULL OR last_seen < ?)",
                                {seen[i].second, seen[i].first, seen[i].second});
            !set) {
          return pass_on(set);
        }
      }
      return {};
    });
    if (!written) return written;
  }
  return {};
}

Result<std::int64_t> Store::count_sign_in_failures(const std::string& key_hash,
                                                   std::int64_t since) {
  auto counted = db_.query("SELECT COUNT(*) FROM sign_in_failures WHERE key_hash = ? AND at >= ?",
                           {key_hash, since});
  if (!counted) return pass_on(counted);
  return counted->empty() ? 0 : counted->front().integer(0);
}

Result<void> Store::add_sign_in_failure(const std::string& key_hash, std::int64_t at,
                                        std::int64_t forget_before) {
  return in_transaction([&]() -> Result<void> {
    if (auto old = db_.exec("DELETE FROM sign_in_failures WHERE id IN (SELECT id FROM "
                            "sign_in_failures WHERE at < ? ORDER BY id LIMIT 100)",
                            {forget_before});
        !old) {
      return old;
    }
    return db_.exec("INSERT INTO sign_in_failures (key_hash, at) VALUES (?, ?)", {key_hash, at});
  });
}

Result<void> Store::clear_sign_in_failures(const std::string& key_hash) {
  return in_transaction([&]() -> Result<void> {
    return db_.exec("DELETE FROM sign_in_failures WHERE key_hash = ?", {key_hash});
  });
}

Result<std::int64_t> Store::remove_progress_before(std::int64_t before, std::size_t most) {
  return in_transaction([&]() -> Result<std::int64_t> {
    auto removed = db_.query(
        "DELETE FROM progress WHERE id IN (SELECT id FROM progress WHERE at < ? ORDER BY id "
        "LIMIT ?) RETURNING id",
        {before, static_cast<std::int64_t>(most)});
    if (!removed) return pass_on(removed);
    return static_cast<std::int64_t>(removed->size());
  });
}

Result<Acknowledgement> Store::acknowledge(const std::string& device_id,
                                           const std::string& token_hash, std::int64_t command_id,
                                           bool ok, const std::string& result, std::int64_t now) {
  return in_transaction([&]() -> Result<Acknowledgement> {
    auto matches = token_matches(device_id, token_hash);
    if (!matches) return pass_on(matches);
    if (!*matches) return Acknowledgement::Unauthorized;
    auto command = db_.query("SELECT device_id, state FROM commands WHERE id = ?", {command_id});
    if (!command) return pass_on(command);
    if (command->empty() || command->front().text(0) != device_id)
      return Acknowledgement::UnknownCommand;
    std::string state = command->front().text(1);
    if (state != kDelivered && state != kNoAnswer) return Acknowledgement::AlreadyAnswered;
    if (auto answered =
            db_.exec("UPDATE commands SET state = ?, result = ?, answered_at = ? WHERE id = ?",
                     {std::string(ok ? kSucceeded : kFailed), result, now, command_id});
        !answered) {
      return pass_on(answered);
    }
    return Acknowledgement::Recorded;
  });
}

Result<Delivery> Store::add_progress(const Report& report, std::int64_t now) {
  return in_transaction([&]() -> Result<Delivery> {
    auto matches = token_matches(report.device_id, report.token_hash);
    if (!matches) return pass_on(matches);
    if (!*matches) return Delivery::Unauthorized;
    if (auto kept = db_.exec(
            "INSERT INTO progress (device_id, at, phase, percent, source, message) VALUES (?, ?, "
            "?, ?, ?, ?)",
            {report.device_id, now, report.phase, number_or_null(report.percent), report.source,
             report.message});
        !kept) {
      return pass_on(kept);
    }
    if (auto seen =
            db_.exec("UPDATE devices SET phase = ?, message = ?, last_percent = ?, last_seen = ?, "
                     "completed_at = COALESCE(?, completed_at) WHERE device_id = ?",
                     {report.phase, report.message, number_or_null(report.percent), now,
                      completed_now(report.phase, now), report.device_id});
        !seen) {
      return pass_on(seen);
    }
    return Delivery::Delivered;
  });
}

Result<std::optional<ReleaseRecord>> Store::latest_release() {
  auto rows = db_.query(
      "SELECT version, url, notes, published_at, published_by FROM releases ORDER BY id DESC "
      "LIMIT 1",
      {});
  if (!rows) return pass_on(rows);
  if (rows->empty()) return std::optional<ReleaseRecord>();
  const Row& row = rows->front();
  return std::optional(
      ReleaseRecord{row.text(0), row.text(1), row.text(2), row.integer(3), row.text(4)});
}

Result<void> Store::create_order(const std::string& code, const std::string& note,
                                 const Actor& actor, std::int64_t now) {
  return in_transaction([&]() -> Result<void> {
    auto taken = db_.query("SELECT 1 FROM orders WHERE code = ?", {code});
    if (!taken) return pass_on(taken);
    if (!taken->empty()) return fail(refused_by_data("order " + code + " exists already"));
    if (auto made =
            db_.exec("INSERT INTO orders (code, note, created_at, created_by) VALUES (?, ?, ?, ?)",
                     {code, note, now, actor.name});
        !made) {
      return pass_on(made);
    }
    return add_audit(actor, "order.create", code, note, now);
  });
}

Result<void> Store::cancel_order(const std::string& code, const Actor& actor, std::int64_t now) {
  return in_transaction([&]() -> Result<void> {
    auto order = db_.query("SELECT cancelled, device_id FROM orders WHERE code = ?", {code});
    if (!order) return pass_on(order);
    if (order->empty()) return fail(refused_by_data("unknown order code " + code));
    if (!order->front().null(1))
      return fail(refused_by_data("order " + code + " is bound to a device: it stays"));
    if (auto cancelled = db_.exec("UPDATE orders SET cancelled = 1 WHERE code = ?", {code});
        !cancelled) {
      return pass_on(cancelled);
    }
    return add_audit(actor, "order.cancel", code, "", now);
  });
}

Result<void> Store::release_order(const std::string& code, const Actor& actor, std::int64_t now) {
  return in_transaction([&]() -> Result<void> {
    auto order = db_.query("SELECT device_id FROM orders WHERE code = ?", {code});
    if (!order) return pass_on(order);
    if (order->empty()) return fail(refused_by_data("unknown order code " + code));
    if (order->front().null(0))
      return fail(refused_by_data("order " + code + " is bound to no device"));
    std::string device = order->front().text(0);
    for (auto [sql, values] :
         {std::pair{"UPDATE orders SET device_id = NULL, bound_at = NULL WHERE code = ?",
                    std::vector<Value>{code}},
          std::pair{"UPDATE order_bindings SET ended_at = ?, ended_why = 'released' WHERE "
                    "order_code = ? AND ended_at IS NULL",
                    std::vector<Value>{now, code}}}) {
      if (auto done = db_.exec(sql, values); !done) return pass_on(done);
    }
    return add_audit(actor, "order.release", code, "device " + device, now);
  });
}

Result<std::vector<OrderRecord>> Store::orders(const Page& page) {
  auto rows = db_.query(
      "SELECT code, note, cancelled, device_id, bound_at, created_at, created_by, id FROM orders "
      "WHERE id > ? ORDER BY id LIMIT ?",
      {page.after, page.limit});
  if (!rows) return pass_on(rows);
  std::vector<OrderRecord> orders;
  for (const Row& row : *rows) {
    orders.push_back({row.text(0), row.text(1), row.integer(2) != 0, row.maybe_text(3),
                      maybe(row, 4), row.integer(5), row.text(6)});
  }
  return orders;
}

Result<std::vector<DeviceRecord>> Store::devices(const Page& page) {
  // Devices have no number of their own: a page starts after the offset given.
  auto rows = db_.query(
      std::string("SELECT ") + kDeviceColumns + " FROM devices ORDER BY device_id LIMIT ? OFFSET ?",
      {page.limit, page.after});
  if (!rows) return pass_on(rows);
  std::vector<DeviceRecord> devices;
  for (const Row& row : *rows) devices.push_back(device_of(row));
  return devices;
}

Result<std::optional<DeviceRecord>> Store::device(const std::string& device_id) {
  auto rows = db_.query(
      std::string("SELECT ") + kDeviceColumns + " FROM devices WHERE device_id = ?", {device_id});
  if (!rows) return pass_on(rows);
  if (rows->empty()) return std::optional<DeviceRecord>();
  return std::optional(device_of(rows->front()));
}

Result<std::int64_t> Store::queue_command(const std::string& device_id, const std::string& kind,
                                          const std::string& payload, const Actor& actor,
                                          std::int64_t now) {
  return in_transaction([&]() -> Result<std::int64_t> {
    auto known = db_.query("SELECT 1 FROM devices WHERE device_id = ?", {device_id});
    if (!known) return pass_on(known);
    if (known->empty()) return fail(refused_by_data("unknown device " + device_id));
    auto made = db_.query(
        "INSERT INTO commands (device_id, kind, payload, state, queued_at, queued_by) VALUES (?, "
        "?, ?, 'queued', ?, ?) RETURNING id",
        {device_id, kind, payload, now, actor.name});
    if (!made) return pass_on(made);
    std::int64_t id = made->front().integer(0);
    if (auto audited = add_audit(actor, "command.queue", device_id,
                                 "#" + std::to_string(id) + " " + kind + " " + payload, now);
        !audited) {
      return pass_on(audited);
    }
    return id;
  });
}

Result<bool> Store::cancel_command(std::int64_t id, const Actor& actor, std::int64_t now) {
  return in_transaction([&]() -> Result<bool> {
    auto cancelled = db_.query(
        "UPDATE commands SET state = 'cancelled', answered_at = ? WHERE id = ? AND state = "
        "'queued' RETURNING device_id",
        {now, id});
    if (!cancelled) return pass_on(cancelled);
    if (cancelled->empty()) return false;
    if (auto audited = add_audit(actor, "command.cancel", cancelled->front().text(0),
                                 "#" + std::to_string(id), now);
        !audited) {
      return pass_on(audited);
    }
    return true;
  });
}

Result<std::vector<CommandRecord>> Store::commands_of(const std::string& device_id,
                                                      std::int64_t answer_within,
                                                      std::int64_t now) {
  auto rows = db_.query(
      std::string("SELECT ") + kCommandColumns + " FROM commands WHERE device_id = ? ORDER BY id",
      {device_id});
  if (!rows) return pass_on(rows);
  std::vector<CommandRecord> commands;
  for (const Row& row : *rows) {
    CommandRecord command = command_of(row);
    // Shown as it stands now, whether or not a heartbeat marked it since.
    if (command.state == kDelivered && command.delivered_at &&
        *command.delivered_at < now - answer_within)
      command.state = kNoAnswer;
    commands.push_back(std::move(command));
  }
  return commands;
}

Result<std::vector<ProgressRecord>> Store::progress_of(const std::string& device_id,
                                                       const Page& page) {
  auto rows = db_.query(
      "SELECT id, at, phase, percent, source, message FROM progress WHERE device_id = ? AND id > "
      "? ORDER BY id LIMIT ?",
      {device_id, page.after, page.limit});
  if (!rows) return pass_on(rows);
  std::vector<ProgressRecord> reports;
  for (const Row& row : *rows) {
    reports.push_back(
        {row.integer(0), row.integer(1), row.text(2), maybe(row, 3), row.text(4), row.text(5)});
  }
  return reports;
}

Result<bool> Store::revoke_device_token(const std::string& device_id, const Actor& actor,
                                        std::int64_t now) {
  return in_transaction([&]() -> Result<bool> {
    auto revoked =
        db_.query("UPDATE devices SET token_hash = NULL WHERE device_id = ? RETURNING device_id",
                  {device_id});
    if (!revoked) return pass_on(revoked);
    if (revoked->empty()) return false;
    if (auto audited = add_audit(actor, "device.revoke", device_id, "", now); !audited)
      return pass_on(audited);
    return true;
  });
}

Result<void> Store::publish_release(const ReleaseRecord& release, const Actor& actor) {
  return in_transaction([&]() -> Result<void> {
    if (auto published = db_.exec(
            "INSERT INTO releases (version, url, notes, published_at, published_by) VALUES (?, ?, "
            "?, ?, ?)",
            {release.version, release.url, release.notes, release.published_at, actor.name});
        !published) {
      return pass_on(published);
    }
    return add_audit(actor, "release.publish", release.version, release.url, release.published_at);
  });
}

Result<std::vector<AuditRecord>> Store::audit(const Page& page, const AuditFilter& filter) {
  std::string sql = "SELECT id, at, actor, action, target, detail, peer FROM audit WHERE id > ?";
  std::vector<Value> values{page.after};
  for (auto [column, wanted] :
       {std::pair{"actor", &filter.actor}, std::pair{"target", &filter.target},
        std::pair{"action", &filter.action}}) {
    if (!*wanted) continue;
    sql += std::string(" AND ") + column + " = ?";
    values.emplace_back(**wanted);
  }
  values.emplace_back(page.limit);
  auto rows = db_.query(sql + " ORDER BY id LIMIT ?", values);
  if (!rows) return pass_on(rows);
  std::vector<AuditRecord> entries;
  for (const Row& row : *rows) {
    entries.push_back({row.integer(0), row.integer(1), row.text(2), row.text(3), row.text(4),
                       row.text(5), row.text(6)});
  }
  return entries;
}

Result<void> Store::add_operator(const OperatorRecord& account, const Actor& actor,
                                 std::int64_t now) {
  return in_transaction([&]() -> Result<void> {
    auto taken = db_.query("SELECT 1 FROM operators WHERE name = ?", {account.name});
    if (!taken) return pass_on(taken);
    if (!taken->empty())
      return fail(refused_by_data("operator " + account.name + " exists already"));
    if (auto made = db_.exec(
            "INSERT INTO operators (name, role, password_hash, created_at) VALUES (?, ?, ?, ?)",
            {account.name, account.role, account.password_hash, now});
        !made) {
      return pass_on(made);
    }
    return add_audit(actor, "operator.add", account.name, account.role, now);
  });
}

Result<std::optional<OperatorRecord>> Store::find_operator(const std::string& name) {
  auto rows = db_.query("SELECT name, role, password_hash FROM operators WHERE name = ?", {name});
  if (!rows) return pass_on(rows);
  if (rows->empty()) return std::optional<OperatorRecord>();
  const Row& row = rows->front();
  return std::optional(OperatorRecord{row.text(0), row.text(1), row.text(2)});
}

Result<std::int64_t> Store::add_api_token(const std::string& operator_name, const std::string& role,
                                          const std::string& token_hash, std::int64_t expires_at,
                                          const Actor& actor, std::int64_t now) {
  return in_transaction([&]() -> Result<std::int64_t> {
    auto made = db_.query(
        "INSERT INTO api_tokens (operator, token_hash, role, created_at, expires_at) VALUES (?, "
        "?, ?, ?, ?) RETURNING id",
        {operator_name, token_hash, role, now, expires_at});
    if (!made) return pass_on(made);
    std::int64_t id = made->front().integer(0);
    if (auto audited = add_audit(actor, "token.add", operator_name,
                                 "#" + std::to_string(id) + " " + role, now);
        !audited) {
      return pass_on(audited);
    }
    return id;
  });
}

Result<std::optional<ApiTokenRecord>> Store::find_api_token(const std::string& token_hash) {
  auto rows = db_.query(
      "SELECT id, operator, role, expires_at, revoked_at, token_hash FROM api_tokens WHERE "
      "token_hash = ?",
      {token_hash});
  if (!rows) return pass_on(rows);
  if (rows->empty() || !same_hash(rows->front().text(5), token_hash))
    return std::optional<ApiTokenRecord>();
  const Row& row = rows->front();
  return std::optional(
      ApiTokenRecord{row.integer(0), row.text(1), row.text(2), row.integer(3), maybe(row, 4)});
}

Result<bool> Store::revoke_api_token(std::int64_t id, const Actor& actor, std::int64_t now) {
  return in_transaction([&]() -> Result<bool> {
    auto revoked = db_.query(
        "UPDATE api_tokens SET revoked_at = ? WHERE id = ? AND revoked_at IS NULL RETURNING "
        "operator",
        {now, id});
    if (!revoked) return pass_on(revoked);
    if (revoked->empty()) return false;
    if (auto audited = add_audit(actor, "token.revoke", revoked->front().text(0),
                                 "#" + std::to_string(id), now);
        !audited) {
      return pass_on(audited);
    }
    return true;
  });
}

namespace {

// The filter's conditions and their values, in the order written.
std::string where_of(const DeviceFilter& filter, std::vector<Value>& values) {
  std::vector<std::string> conditions;
  if (filter.phase) {
    conditions.push_back("phase = ?");
    values.emplace_back(*filter.phase);
  }
  if (filter.online) {
    conditions.push_back(*filter.online ? "last_seen >= ?"
                                        : "(last_seen IS NULL OR last_seen < ?)");
    values.emplace_back(filter.online_since);
  }
  if (filter.text && !filter.text->empty()) {
    // Found as written: "%" and "_" in it are no wildcards.
    std::string pattern = "%";
    for (char c : *filter.text) {
      if (c == '%' || c == '_' || c == '\\') pattern += '\\';
      pattern += c;
    }
    pattern += "%";
    conditions.push_back(
        "(hostname LIKE ? ESCAPE '\\' OR order_code LIKE ? ESCAPE '\\' OR device_id LIKE ? "
        "ESCAPE '\\')");
    for (int i = 0; i < 3; ++i) values.emplace_back(pattern);
  }
  std::string where;
  for (const std::string& condition : conditions)
    where += (where.empty() ? " WHERE " : " AND ") + condition;
  return where;
}

}  // namespace

Result<std::vector<DeviceRecord>> Store::find_devices(const DeviceFilter& filter,
                                                      const Page& page) {
  std::vector<Value> values;
  std::string where = where_of(filter, values);
  values.emplace_back(page.limit);
  values.emplace_back(page.after);
  auto rows = db_.query(std::string("SELECT ") + kDeviceColumns + " FROM devices" + where +
                            " ORDER BY last_seen DESC NULLS LAST, device_id LIMIT ? OFFSET ?",
                        values);
  if (!rows) return pass_on(rows);
  std::vector<DeviceRecord> devices;
  for (const Row& row : *rows) devices.push_back(device_of(row));
  return devices;
}

Result<std::int64_t> Store::count_devices(const DeviceFilter& filter) {
  std::vector<Value> values;
  std::string where = where_of(filter, values);
  auto rows = db_.query("SELECT COUNT(*) FROM devices" + where, values);
  if (!rows) return pass_on(rows);
  return rows->front().integer(0);
}

Result<FleetCounts> Store::fleet_counts(std::int64_t online_since) {
  FleetCounts counts;
  auto phases = db_.query("SELECT phase, COUNT(*) FROM devices GROUP BY phase ORDER BY phase", {});
  if (!phases) return pass_on(phases);
  for (const Row& row : *phases) {
    counts.by_phase.emplace_back(row.text(0), row.integer(1));
    counts.all += row.integer(1);
  }
  auto online = db_.query("SELECT COUNT(*) FROM devices WHERE last_seen >= ?", {online_since});
  if (!online) return pass_on(online);
  counts.online = online->front().integer(0);
  return counts;
}

Result<std::vector<OperatorRecord>> Store::operators() {
  auto rows = db_.query("SELECT name, role FROM operators ORDER BY name", {});
  if (!rows) return pass_on(rows);
  std::vector<OperatorRecord> accounts;
  for (const Row& row : *rows) accounts.push_back({row.text(0), row.text(1), ""});
  return accounts;
}

Result<std::vector<ApiTokenRecord>> Store::api_tokens() {
  auto rows = db_.query(
      "SELECT id, operator, role, expires_at, revoked_at FROM api_tokens ORDER BY id", {});
  if (!rows) return pass_on(rows);
  std::vector<ApiTokenRecord> tokens;
  for (const Row& row : *rows) {
    tokens.push_back({row.integer(0), row.text(1), row.text(2), row.integer(3), maybe(row, 4)});
  }
  return tokens;
}

Result<void> Store::start_session(const std::string& token_hash, const std::string& operator_name,
                                  const std::string& csrf, const Actor& actor, std::int64_t now) {
  return in_transaction([&]() -> Result<void> {
    if (auto made = db_.exec(
            "INSERT INTO sessions (token_hash, operator, csrf, created_at, last_used) VALUES (?, "
            "?, ?, ?, ?)",
            {token_hash, operator_name, csrf, now, now});
        !made) {
      return pass_on(made);
    }
    return add_audit(actor, "session.start", operator_name, "", now);
  });
}

Result<std::optional<SessionRecord>> Store::find_session(const std::string& token_hash,
                                                         std::int64_t now, std::int64_t idle,
                                                         std::int64_t longest) {
  auto rows = db_.query(
      "SELECT s.id, s.operator, o.role, s.csrf, s.created_at, s.last_used, s.token_hash FROM "
      "sessions s JOIN operators o ON o.name = s.operator WHERE s.token_hash = ? AND s.ended_at "
      "IS NULL AND s.last_used >= ? AND s.created_at >= ?",
      {token_hash, now - idle, now - longest});
  if (!rows) return pass_on(rows);
  if (rows->empty() || !same_hash(rows->front().text(6), token_hash))
    return std::optional<SessionRecord>();
  const Row& row = rows->front();
  SessionRecord session{row.integer(0), row.text(1),    row.text(2),
                        row.text(3),    row.integer(4), row.integer(5)};
  if (auto touched = db_.exec("UPDATE sessions SET last_used = ? WHERE id = ?", {now, session.id});
      !touched) {
    return pass_on(touched);
  }
  return std::optional(session);
}

Result<void> Store::end_session(std::int64_t id, const Actor& actor, std::int64_t now) {
  return in_transaction([&]() -> Result<void> {
    if (auto ended = db_.exec("UPDATE sessions SET ended_at = ? WHERE id = ?", {now, id}); !ended)
      return pass_on(ended);
    return add_audit(actor, "session.end", actor.name, "", now);
  });
}

}  // namespace store
