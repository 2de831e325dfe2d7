// The SQL log of ClientService: the newest statements run for the user in this process,
// each announced with "sql:log".
#include <utility>

#include <fmt/format.h>

#include "base/emitter.h"
#include "base/encoding.h"
#include "services/registry.h"
#include "services/services.h"
#include "sqltext/mask.h"
#include "store/store.h"

namespace brume::services {

// Statements reach the log through LogSQL or LogSQLErrStr, which drop blank text and mask
// passwords before handing an entry to SqlLogStore::Add. The store trims and shortens the text,
// numbers and stamps the entry under its mutex, and returns the finished copy that is then emitted
// as JSON. Listing and clearing take the same mutex, so they can run while other threads are
// logging. The JSON converters fix the field names that the event uses.
void to_json(Json& j, const SQLLogEntry& v) {
  j = Json{{"id", v.id},
           {"sessionKey", v.session_key},
           {"connName", v.connName},
           {"database", v.database},
           {"source", v.source},
           {"sql", v.sql},
           {"durationMs", v.durationMs},
           {"rowCount", v.rowCount},
           {"timestamp", v.timestamp}};
  // The key is present only for a failed statement, so a reader can test for its presence.
  if (!v.error.empty()) j["error"] = v.error;
}

void from_json(const Json& j, SQLLogEntry& v) {
  v.id = j.value("id", int64_t{0});
  v.session_key = j.value("sessionKey", "");
  v.connName = j.value("connName", "");
  v.database = j.value("database", "");
  v.source = j.value("source", "");
  v.sql = j.value("sql", "");
  v.durationMs = j.value("durationMs", 0.0);
  // A missing count becomes -1, which keeps it distinct from a statement that reported 0 rows.
  v.rowCount = j.value("rowCount", int64_t{-1});
  v.error = j.value("error", "");
  v.timestamp = j.value("timestamp", int64_t{0});
}

namespace {

// The text cut at a character boundary at most `limit` bytes in, saying how much was left out.
std::string Shortened(std::string_view text, size_t limit) {
  if (text.size() <= limit) return std::string(text);
  // Bytes of the form 10xxxxxx continue a UTF-8 character, so the cut moves back until it no
  // longer splits one. With limit 4, "abcé" (5 bytes) has such a byte at index 4, so the cut
  // becomes 3 and the result is "abc… (2 more bytes)". The note comes on top of the limit.
  size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) cut--;
  return fmt::format("{}… ({} more bytes)", text.substr(0, cut), text.size() - cut);
}

}  // namespace

std::optional<SQLLogEntry> SqlLogStore::Add(SQLLogEntry entry) {
  entry.sql = Shortened(TrimSpace(entry.sql), kMaxSqlBytes);
  // Blank text uses up no id, and the empty result tells the caller that there is nothing to
  // announce.
  if (entry.sql.empty()) return std::nullopt;
  std::lock_guard lock(mu_);
  // Numbering and appending share one lock, so ids rise in list order. Clear leaves the counter
  // alone, so an id is not reused after clearing.
  entry.id = ++last_id_;
  entry.timestamp = store::NowMillis();
  entries_.push_back(entry);
  while (entries_.size() > kMaxEntries) entries_.pop_front();
  return entry;
}

std::vector<SQLLogEntry> SqlLogStore::List(int64_t limit) const {
  std::lock_guard lock(mu_);
  size_t from = 0;
  // Entries are stored oldest first, so the newest ones are the tail: 5 entries with limit 2 start
  // at index 3. A limit of zero or less, or one not below the size, returns everything.
  if (limit > 0 && static_cast<size_t>(limit) < entries_.size()) from = entries_.size() - static_cast<size_t>(limit);
  return std::vector<SQLLogEntry>(entries_.begin() + static_cast<std::ptrdiff_t>(from), entries_.end());
}

void SqlLogStore::Clear() {
  std::lock_guard lock(mu_);
  entries_.clear();
}

void ClientService::LogSQL(std::string_view key, std::string_view conn_name, std::string_view database,
                           std::string_view source, std::string_view sql, int64_t row_count, const Error* error,
                           double duration_ms) {
  if (TrimSpace(sql).empty()) return;
  LogSQLErrStr(key, conn_name, database, source, sql, row_count, error != nullptr ? error->Message() : "", duration_ms);
}

void ClientService::LogSQLErrStr(std::string_view key, std::string_view conn_name, std::string_view database,
                                 std::string_view source, std::string_view sql, int64_t row_count,
                                 std::string_view error, double duration_ms) {
  std::string_view trimmed = TrimSpace(sql);
  if (trimmed.empty()) return;
  // Masking sees the whole statement, before Add may cut it, and both the stored entry and the
  // event carry the masked text.
  auto entry = sql_log_.Add(SQLLogEntry{
      .session_key = std::string(key),
      .connName = std::string(conn_name),
      .database = std::string(database),
      .source = std::string(source),
      .sql = db::MaskPasswords(trimmed),
      .durationMs = duration_ms,
      .rowCount = row_count,
      .error = std::string(error),
  });
  // Sent after the log's lock is released, so slow delivery holds up no other request.
  if (entry && events_ != nullptr) events_->Emit("sql:log", Json(*entry));
}

// True only when the context ended with kCancelled; a context still running, or ended for another
// reason, gives false.
bool ClientService::UserCancelled(const Context& ctx) {
  if (!ctx.Done()) return false;
  auto err = ctx.Err();
  return !err && err.error().Is(kCancelled);
}

std::vector<SQLLogEntry> ClientService::ListSQLLogs(int64_t limit) { return sql_log_.List(limit); }

void ClientService::ClearSQLLogs() { sql_log_.Clear(); }

BRUME_BOUND_METHODS(client_sqllog) {
  shell::Bind(bridge, "ClientService", "ListSQLLogs", s.client, &ClientService::ListSQLLogs);
  shell::Bind(bridge, "ClientService", "ClearSQLLogs", s.client, &ClientService::ClearSQLLogs);
}

}  // namespace brume::services
