// The snapshots of EngineService: handed over to the instance supervisor, errors unchanged.
#include <string>
#include <vector>

#include "engines/manager.h"
#include "services/engine_supervisor.h"
#include "services/registry.h"
#include "services/services.h"
#include "store/store.h"

namespace brume::services {

// A missing supervisor is reported as an error, so the caller can tell it from an instance that
// has no snapshots.
Result<std::vector<store::Snapshot>> EngineService::ListSnapshots(const Context& ctx, const std::string& id) {
  auto* m = BRUME_TRY(Supervisor(engines_));
  return m->ListSnapshots(ctx, id);
}

// The arguments id, name and database are all strings and go on in this order; a swap would
// compile unnoticed.
Result<store::Snapshot> EngineService::CreateSnapshot(const Context& ctx, const std::string& id,
                                                      const std::string& name, const std::string& database) {
  auto* m = BRUME_TRY(Supervisor(engines_));
  return m->CreateSnapshot(ctx, id, name, database);
}

// Takes the snapshot's id, not the instance's as the two methods above do; both are plain strings,
// so the compiler cannot catch a mix-up.
Result<void> EngineService::RestoreSnapshot(const Context& ctx, const std::string& snapshot_id) {
  auto* m = BRUME_TRY(Supervisor(engines_));
  return m->RestoreSnapshot(ctx, snapshot_id);
}

// Like RestoreSnapshot, this is keyed by the snapshot's id alone.
Result<void> EngineService::DeleteSnapshot(const Context& ctx, const std::string& snapshot_id) {
  auto* m = BRUME_TRY(Supervisor(engines_));
  return m->DeleteSnapshot(ctx, snapshot_id);
}

// A new snapshot method needs its own line here to be bound under EngineService.
BRUME_BOUND_METHODS(engine_snapshots) {
  shell::Bind(bridge, "EngineService", "ListSnapshots", s.engine, &EngineService::ListSnapshots);
  shell::Bind(bridge, "EngineService", "CreateSnapshot", s.engine, &EngineService::CreateSnapshot);
  shell::Bind(bridge, "EngineService", "RestoreSnapshot", s.engine, &EngineService::RestoreSnapshot);
  shell::Bind(bridge, "EngineService", "DeleteSnapshot", s.engine, &EngineService::DeleteSnapshot);
}

}  // namespace brume::services
