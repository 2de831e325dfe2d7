// The custom icon picker of ConnectionService.
#include <string>

#include "services/connection_dialogs.h"
#include "services/connection_service.h"
#include "services/icons.h"
#include "services/registry.h"

namespace brume::services {

// Lets the user choose an image file and hands its path to ProcessConnectionIcon, whose result is
// returned.
Result<std::string> ConnectionService::PickConnectionIcon(const Context& ctx) {
  std::string path = BRUME_TRY(ConnectionOpenDialog(ctx, dialogs_, "Choose Connection Icon",
                                                    {{"Images", "*.png;*.jpg;*.jpeg;*.webp;*.gif;*.heic"}}, false));
  // A cancelled dialog gives empty text and must not reach the icon processing as a path.
  if (path.empty()) return std::string();
  return ProcessConnectionIcon(path);
}

BRUME_BOUND_METHODS(connection_icons) {
  shell::Bind(bridge, "ConnectionService", "PickConnectionIcon", s.connection, &ConnectionService::PickConnectionIcon);
}

}  // namespace brume::services
