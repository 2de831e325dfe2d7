// The native file pickers of the connection editor.
#include <filesystem>
#include <fstream>
#include <string>

#include "base/encoding.h"
#include "services/connection_dialogs.h"
#include "services/connection_service.h"
#include "services/registry.h"
#include "shell/dialogs.h"

namespace brume::services {

// Shows native open and save dialogs for database, key and certificate files and returns the
// chosen path. The pickers supply the title or message, filters, default name and whether hidden
// files are shown; two shared functions turn these into options for the dialogs object. A
// cancelled dialog comes back as an empty path, not as an error, so callers must test for it.
// Without a dialogs object the call fails before anything is shown. NewSQLiteFile goes one step
// further and makes the chosen file.
Result<std::string> ConnectionOpenDialog(const Context& ctx, shell::Dialogs* dialogs, std::string title,
                                         std::vector<shell::FileFilter> filters, bool show_hidden) {
  if (dialogs == nullptr) return Fail("file dialogs need a window or a page to show them");
  return dialogs->OpenFile(ctx, shell::OpenFileOptions{
                                    .title = std::move(title),
                                    .filters = std::move(filters),
                                    .can_create_directories = true,
                                    .show_hidden_files = show_hidden,
                                });
}

Result<std::string> ConnectionSaveDialog(const Context& ctx, shell::Dialogs* dialogs, std::string message,
                                         std::string file_name) {
  if (dialogs == nullptr) return Fail("file dialogs need a window or a page to show them");
  return dialogs->SaveFile(ctx, shell::SaveFileOptions{
                                    .message = std::move(message),
                                    .default_filename = std::move(file_name),
                                    .can_create_directories = true,
                                });
}

Result<std::string> ConnectionService::PickSQLiteFile(const Context& ctx) {
  return ConnectionOpenDialog(ctx, dialogs_, "Open SQLite Database", {}, false);
}

Result<std::string> ConnectionService::NewSQLiteFile(const Context& ctx) {
  std::string path = BRUME_TRY(ConnectionSaveDialog(ctx, dialogs_, "Create a new SQLite database", "database.sqlite"));
  // A cancelled dialog ends here; going on would try to create a file with an empty name.
  if (path.empty()) return path;
  // SQLite sessions open existing files only, so New makes the file: an empty file is an
  // empty database. A file that is there already is kept as it is.
  std::error_code ec;
  // With an error code this check doesn't throw; if it can't tell, it gives false and the append
  // open below decides.
  if (!std::filesystem::exists(path, ec)) {
    // Append mode creates a missing file but doesn't truncate, so one that appeared after the
    // check keeps its content.
    std::ofstream made(path, std::ios::app);
    if (!made) return Failf("could not create {}", path);
  }
  return path;
}

Result<std::string> ConnectionService::PickDuckDBFile(const Context& ctx) {
  return ConnectionOpenDialog(ctx, dialogs_, "Open DuckDB Database", {}, false);
}

// Returns the path alone: unlike NewSQLiteFile, no file is made here.
Result<std::string> ConnectionService::NewDuckDBFile(const Context& ctx) {
  return ConnectionSaveDialog(ctx, dialogs_, "Create a new DuckDB database", "database.duckdb");
}

// Hidden files are shown because SSH keys usually sit in the hidden .ssh folder.
Result<std::string> ConnectionService::PickKeyFile(const Context& ctx) {
  return ConnectionOpenDialog(ctx, dialogs_, "Choose SSH Key", {}, true);
}

Result<std::string> ConnectionService::PickCertFile(const Context& ctx, const std::string& title) {
  // A title of only spaces gets the default; any other is shown as given.
  std::string shown = TrimSpace(title).empty() ? "Choose TLS Certificate" : title;
  return ConnectionOpenDialog(ctx, dialogs_, shown, {{"Certificate & Key Files", "*.pem;*.crt;*.cer;*.key;*.ca"}},
                              true);
}

BRUME_BOUND_METHODS(connection_dialogs) {
  auto* c = s.connection;
  const char* k_service = "ConnectionService";
  shell::Bind(bridge, k_service, "PickSQLiteFile", c, &ConnectionService::PickSQLiteFile);
  shell::Bind(bridge, k_service, "NewSQLiteFile", c, &ConnectionService::NewSQLiteFile);
  shell::Bind(bridge, k_service, "PickDuckDBFile", c, &ConnectionService::PickDuckDBFile);
  shell::Bind(bridge, k_service, "NewDuckDBFile", c, &ConnectionService::NewDuckDBFile);
  shell::Bind(bridge, k_service, "PickKeyFile", c, &ConnectionService::PickKeyFile);
  shell::Bind(bridge, k_service, "PickCertFile", c, &ConnectionService::PickCertFile);
}

}  // namespace brume::services
