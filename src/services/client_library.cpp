// ClientService: query history, favourite tables and saved queries, straight from the store.
#include <utility>

#include "services/registry.h"
#include "services/services.h"
#include "sqltext/mask.h"
#include "store/store.h"

namespace brume::services {

// Taking the entry by value lets the masked copy move into the task, which can outlive the
// caller's request. The task captures the store pointer rather than the service, so the store has
// to live until WaitBackground has returned.
void ClientService::AddHistory(store::HistoryEntry entry) {
  // Without a store the entry is dropped silently, so callers need no check of their own. The
  // methods below use store_ directly and need it set.
  if (store_ == nullptr) return;
  // Masking here, before the entry moves into the task, covers callers that pass raw script text,
  // such as RunShellChecked.
  entry.sql = db::MaskPasswords(entry.sql);
  // A context of its own: the entry is written even after the request has ended.
  background_.Go([store = store_, entry = std::move(entry)]() mutable {
    // The query has run and nobody waits for this: a lost history line is not worth an error.
    (void)store->AddHistory(Context::Background(), std::move(entry));
  });
}

// An entry just passed to AddHistory may not be listed yet, because its background task is not
// waited for here. The search text and limit reach the store unchanged.
Result<std::vector<store::HistoryEntry>> ClientService::ListHistory(const Context& ctx, const std::string& search,
                                                                    int64_t limit) {
  return store_->ListHistory(ctx, search, limit);
}

Result<void> ClientService::ClearHistory(const Context& ctx) { return store_->ClearHistory(ctx); }

Result<std::vector<store::Favorite>> ClientService::ListFavorites(const Context& ctx, const std::string& conn_key,
                                                                  const std::string& database) {
  return store_->ListFavorites(ctx, conn_key, database);
}

// A favourite is addressed by all four parts together: connection key, database, schema and table.
Result<bool> ClientService::ToggleFavorite(const Context& ctx, const std::string& conn_key, const std::string& database,
                                           const std::string& schema, const std::string& table) {
  return store_->ToggleFavorite(ctx, conn_key, database, schema, table);
}

Result<std::vector<store::SavedQuery>> ClientService::ListSavedQueries(const Context& ctx,
                                                                       const std::string& conn_key) {
  return store_->ListSavedQueries(ctx, conn_key);
}

// The answer is the record the store returns, not an echo of the argument, so callers should carry
// on with the returned one.
Result<store::SavedQuery> ClientService::SaveSavedQuery(const Context& ctx, const store::SavedQuery& query) {
  return store_->SaveQuery(ctx, query);
}

Result<void> ClientService::DeleteSavedQuery(const Context& ctx, const std::string& id) {
  return store_->DeleteSavedQuery(ctx, id);
}

// The quoted names are plain strings, separate from the C++ names: renaming a method does not
// rename what the interface calls. AddHistory is left out because only the service's own methods
// use it.
BRUME_BOUND_METHODS(client_library) {
  shell::Bind(bridge, "ClientService", "ListHistory", s.client, &ClientService::ListHistory);
  shell::Bind(bridge, "ClientService", "ClearHistory", s.client, &ClientService::ClearHistory);
  shell::Bind(bridge, "ClientService", "ListFavorites", s.client, &ClientService::ListFavorites);
  shell::Bind(bridge, "ClientService", "ToggleFavorite", s.client, &ClientService::ToggleFavorite);
  shell::Bind(bridge, "ClientService", "ListSavedQueries", s.client, &ClientService::ListSavedQueries);
  shell::Bind(bridge, "ClientService", "SaveSavedQuery", s.client, &ClientService::SaveSavedQuery);
  shell::Bind(bridge, "ClientService", "DeleteSavedQuery", s.client, &ClientService::DeleteSavedQuery);
}

}  // namespace brume::services
