// Server build and DuckDB program downloads of EngineService, handed over to the instance supervisor.
#include <string>

#include "db/duckdb/duckdb.h"
#include "engines/driver.h"
#include "engines/manager.h"
#include "services/engine_service.h"
#include "services/engine_supervisor.h"
#include "services/registry.h"
#include "services/services.h"

namespace brume::services {

// Without a supervisor BRUME_TRY returns its error here, before m is used.
Result<engines::Installation> EngineService::DownloadEngine(const Context& ctx, const std::string& engine,
                                                            const std::string& version) {
  auto* m = BRUME_TRY(Supervisor(engines_));
  return m->Download(ctx, engine, version);
}

// The version DuckDB connections are built for.
constexpr std::string_view kDuckDBVersion = "2.0.1";

// The page has no say in the version: the constant above is passed on, the same one
// DuckDBDownloadUnavailable asks about.
Result<std::string> EngineService::DownloadDuckDB(const Context& ctx) {
  auto* m = BRUME_TRY(Supervisor(engines_));
  return m->DownloadDuckDB(ctx, kDuckDBVersion);
}

// An empty program path means not installed. No supervisor is needed, so this also answers while
// engines_ is null.
bool EngineService::DuckDBInstalled() { return !db::DuckDBBinary().empty(); }

// Called on the class and not through engines_, so it too works without a supervisor.
std::string EngineService::DuckDBDownloadUnavailable() { return engines::Manager::DuckDBUnavailable(kDuckDBVersion); }

// Works on the driver's returned list and keeps its order; whatever the driver put in unavailable
// is overwritten for each entry.
std::vector<engines::Download> OfferedDownloads(const engines::EngineDriver& driver) {
  std::vector<engines::Download> out = driver.Downloads();
  for (engines::Download& d : out) d.unavailable = engines::UnverifiableReason(d);
  return out;
}

// Expects s.engine to be the service that the bound calls run on.
BRUME_BOUND_METHODS(engine_downloads) {
  shell::Bind(bridge, "EngineService", "DownloadDuckDB", s.engine, &EngineService::DownloadDuckDB);
}

BRUME_BOUND_METHODS(engine_duckdb_installed) {
  shell::Bind(bridge, "EngineService", "DuckDBInstalled", s.engine, &EngineService::DuckDBInstalled);
  shell::Bind(bridge, "EngineService", "DuckDBDownloadUnavailable", s.engine,
              &EngineService::DuckDBDownloadUnavailable);
}

BRUME_BOUND_METHODS(engine_builds) {
  shell::Bind(bridge, "EngineService", "DownloadEngine", s.engine, &EngineService::DownloadEngine);
}

}  // namespace brume::services
