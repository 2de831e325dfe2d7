// Saved connections brought in from other database tools.
#include "services/connection_dialogs.h"
#include "services/connection_service.h"
#include "services/registry.h"

namespace brume::services {

// Finds connections kept by other database tools, scans a source for candidates and saves the ones
// chosen. Scanning compares candidates with the saved list but stores nothing; ImportConnections
// does the writing. Each record is saved on its own, so an error part way returns at once and
// leaves the earlier ones saved.
std::vector<importer::Source> ConnectionService::DetectImportSources(const Context& ctx) {
  return importer::DetectSources(ctx);
}

Result<std::vector<importer::Candidate>> ConnectionService::ScanImportSource(const Context& ctx,
                                                                             const std::string& source_id,
                                                                             const std::string& path) {
  auto candidates = BRUME_TRY(importer::ScanSource(ctx, source_id, path));
  // Without the saved list the candidates go back unmarked.
  if (store_ != nullptr) {
    if (auto saved = store_->ListConnections(ctx)) importer::MarkDuplicates(candidates, *saved);
  }
  return candidates;
}

Result<std::string> ConnectionService::PickImportFile(const Context& ctx) {
  return ConnectionOpenDialog(ctx, dialogs_, "Choose Connections File",
                              {{"Connection Files", "*.plist;*.json;*.tableplusconnection"}}, true);
}

Result<ImportResult> ConnectionService::ImportConnections(const Context& ctx,
                                                          const std::vector<store::Connection>& connections) {
  ImportResult result;
  for (store::Connection conn : connections) {
    // An id from outside could name a stored connection; with it cleared, the record is saved as a
    // new one and replaces none.
    conn.id.clear();
    // A record without a kind is counted and passed over, not treated as an error.
    if (conn.kind.empty()) {
      ++result.skipped;
      continue;
    }
    store::Connection saved = BRUME_TRY(store_->SaveConnection(ctx, std::move(conn)));
    // Blanked only after the save, so the store gets the secrets and the caller doesn't.
    BlankSecrets(saved);
    result.imported.push_back(std::move(saved));
  }
  return result;
}

BRUME_BOUND_METHODS(connection_import) {
  auto* c = s.connection;
  const char* k_service = "ConnectionService";
  shell::Bind(bridge, k_service, "DetectImportSources", c, &ConnectionService::DetectImportSources);
  shell::Bind(bridge, k_service, "ScanImportSource", c, &ConnectionService::ScanImportSource);
  shell::Bind(bridge, k_service, "PickImportFile", c, &ConnectionService::PickImportFile);
  shell::Bind(bridge, k_service, "ImportConnections", c, &ConnectionService::ImportConnections);
}

}  // namespace brume::services
