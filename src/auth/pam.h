// Checks an account password with PAM.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace brume::auth {

// Runs the auth and account stacks of the service for the user with the password.
// confdir empty: the system's PAM folder. Failures carry PAM's own description.
Result<void> PamCheck(std::string_view service, std::string_view confdir, std::string_view user,
                      std::string_view password);

// Login name of the effective user of this process.
Result<std::string> CurrentUser();

}  // namespace brume::auth
