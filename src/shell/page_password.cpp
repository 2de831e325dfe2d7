/*
 * Sends the prompt to the page through the bridge and returns the typed string; a failed ask, an
 * empty answer or a non-string value becomes the cancelled error.
 */
#include "shell/page_password.h"

#include "auth/authenticator.h"
#include "shell/bridge.h"

namespace brume::shell {

Result<std::string> AskPasswordInPage(Bridge& bridge, const Context& ctx, const auth::PasswordPrompt& prompt) {
  auto answer =
      bridge.Ask(ctx, "password", Json{{"reason", prompt.reason}, {"user", prompt.user}, {"notice", prompt.notice}});
  if (!answer || !*answer || !(*answer)->is_string()) return Fail(auth::kErrCancelled);
  return (*answer)->get<std::string>();
}

}  // namespace brume::shell
