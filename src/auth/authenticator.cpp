#include "auth/authenticator.h"

#include <string.h>

#include "auth/pam.h"

namespace brume::auth {

namespace {

// Wrong passwords allowed before the failure is returned, as the system prompt allows.
constexpr int kAttempts = 3;

}  // namespace

bool System::Available() const { return options_.ask != nullptr; }

Result<void> System::Authenticate(const Context& ctx, std::string_view reason) const {
  if (ctx.Done()) return Fail(ErrCancelled);
  if (!Available()) return Fail(ErrUnavailable);
  auto user = CurrentUser();
  if (!user) return Fail(user.error());

  PasswordPrompt prompt{std::string(reason), *user, ""};
  Error failure("authentication failed");
  for (int attempt = 0; attempt < kAttempts; attempt++) {
    auto password = options_.ask(ctx, prompt);
    if (!password) return Fail(password.error());
    auto checked = PamCheck(options_.pam_service, options_.pam_confdir, *user, *password);
    explicit_bzero(password->data(), password->size());
    // An answer that arrives after the caller gave up approves nothing.
    if (ctx.Done()) return Fail(ErrCancelled);
    if (checked) return {};
    failure = checked.error();
    prompt.notice = "Incorrect password — try again.";
  }
  return Fail(failure);
}

}  // namespace brume::auth
