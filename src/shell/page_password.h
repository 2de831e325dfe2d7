// The account password asked in the page that made the call (headless mode).
#pragma once

#include <string>

#include "auth/password_dialog.h"
#include "base/context.h"
#include "base/error.h"

namespace brume::shell {

class Bridge;

// Shows the page's password dialog with the prompt's reason, account and notice and waits
// for the typed password; ErrCancelled when the page cancels it or the call ends.
Result<std::string> AskPasswordInPage(Bridge& bridge, const Context& ctx, const auth::PasswordPrompt& prompt);

}  // namespace brume::shell
