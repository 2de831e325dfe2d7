// Schema comparison of ClientService: two sessions' databases side by side.
#include "db/session_manager.h"
#include "services/client_service.h"
#include "services/registry.h"
#include "tools/schema_diff.h"

namespace brume::services {

// An empty key is refused before a connection is looked up, while the database names go on as
// given. The two sides are resolved one after the other, and the first failure ends the call.
Result<db::SchemaDiff> ClientService::DiffSchemas(const Context& ctx, const std::string& source_key,
                                                  const std::string& source_database, const std::string& target_key,
                                                  const std::string& target_database) {
  if (source_key.empty() || target_key.empty()) return Fail("select both a source and a target connection");
  auto source = BRUME_TRY(sessions_->Client(ctx, source_key, source_database));
  auto target = BRUME_TRY(sessions_->Client(ctx, target_key, target_database));
  // Works on references, so source and target must stay in scope until it returns.
  return db::DiffSchemas(ctx, *source.conn, *target.conn);
}

BRUME_BOUND_METHODS(client_compare) {
  shell::Bind(bridge, "ClientService", "DiffSchemas", s.client, &ClientService::DiffSchemas);
}

}  // namespace brume::services
