// The dialogs of ConnectionService: single-file open dialogs that can create folders, and
// save dialogs.
#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "shell/dialogs.h"

namespace brume::services {

Result<std::string> ConnectionOpenDialog(const Context& ctx, shell::Dialogs* dialogs, std::string title,
                                         std::vector<shell::FileFilter> filters, bool show_hidden);
Result<std::string> ConnectionSaveDialog(const Context& ctx, shell::Dialogs* dialogs, std::string message,
                                         std::string file_name);

}  // namespace brume::services
