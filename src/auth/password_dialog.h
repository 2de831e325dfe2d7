// The native password prompt, shown on the GTK main loop (built into the desktop module).
#pragma once

#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"

namespace brume::auth {

// Name given to the prompt's window, so that it can be told apart from the program's others.
inline constexpr const char* kPasswordDialogName = "brume-auth-dialog";

struct PasswordPrompt {
  std::string reason;  // what the password approves, shown as the prompt's heading
  std::string user;    // the account whose password is asked for
  std::string notice;  // shown under the heading when not empty (a failed attempt)
};

// Shows the prompt on the thread that runs the default GTK main context and waits for the
// answer. Returns the typed password, or ErrCancelled when the prompt is dismissed or ctx
// ends (the prompt is closed before this returns). Called on the GTK thread itself, where
// waiting would stall the loop that must answer, it returns ErrUnavailable.
Result<std::string> AskPassword(const Context& ctx, const PasswordPrompt& prompt);

}  // namespace brume::auth
