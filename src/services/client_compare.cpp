// Schema comparison of ClientService: two sessions' databases side by side.
#include "db/session_manager.h"
#include "services/client_service.h"
#include "services/registry.h"
#include "tools/schema_diff.h"

namespace brume::services {

Result<db::SchemaDiff> ClientService::DiffSchemas(const Context& ctx, const std::string& sourceKey,
                                                  const std::string& sourceDatabase, const std::string& targetKey,
                                                  const std::string& targetDatabase) {
  if (sourceKey.empty() || targetKey.empty()) return Fail("select both a source and a target connection");
  auto source = BRUME_TRY(sessions_->Client(ctx, sourceKey, sourceDatabase));
  auto target = BRUME_TRY(sessions_->Client(ctx, targetKey, targetDatabase));
  return db::DiffSchemas(ctx, *source.conn, *target.conn);
}

BRUME_BOUND_METHODS(client_compare) {
  shell::Bind(bridge, "ClientService", "DiffSchemas", s.client, &ClientService::DiffSchemas);
}

}  // namespace brume::services
