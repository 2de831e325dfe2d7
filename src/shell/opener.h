// The system opener (xdg-open here): shows a folder or a link with the user's own programs.
#pragma once

#include <string>

#include "base/error.h"

namespace brume::shell {

// Starts the opener with target as its single argument and returns without waiting for it;
// the error is that of starting the program.
Result<void> StartOpener(const std::string& target);

}  // namespace brume::shell
