// Database search and schema overview of ClientService (the logic is db/search).
#include "base/unicode.h"
#include "db/session_manager.h"
#include "services/client_service.h"
#include "services/registry.h"
#include "tools/search.h"

namespace brume::services {

Result<db::DatabaseSearchResponse> ClientService::SearchDatabase(const Context& ctx, const std::string& key,
                                                                 const std::string& database, const std::string& query,
                                                                 int64_t limit) {
  // A blank query gets an empty answer before the session is looked up, so it succeeds even when
  // the key has no session. The trimmed text serves only this test; the search receives the query
  // as typed.
  if (TrimUnicodeSpace(query).empty()) return db::DatabaseSearchResponse{};
  auto found = BRUME_TRY(sessions_->Client(ctx, key, database));
  return db::SearchDatabase(ctx, *found.conn, query, limit);
}

// Unlike the search above, this has no shortcut: it needs a session and fails with the lookup's
// error when there is none.
Result<std::vector<db::TableStructure>> ClientService::GetDatabaseSchema(const Context& ctx, const std::string& key,
                                                                         const std::string& database) {
  auto found = BRUME_TRY(sessions_->Client(ctx, key, database));
  return db::GetDatabaseSchema(ctx, *found.conn);
}

// Both methods are bound on the same "ClientService" name as those of the other feature files, so
// method names must stay distinct across them.
BRUME_BOUND_METHODS(client_search) {
  shell::Bind(bridge, "ClientService", "SearchDatabase", s.client, &ClientService::SearchDatabase);
  shell::Bind(bridge, "ClientService", "GetDatabaseSchema", s.client, &ClientService::GetDatabaseSchema);
}

}  // namespace brume::services
