// Asks the person at the computer to prove they own the account, before protected actions.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "auth/brake.h"
#include "auth/password_dialog.h"
#include "base/context.h"
#include "base/error.h"

namespace brume::auth {

// The prompt was dismissed, cancelled by the program, or the caller's context ended.
inline const Sentinel kErrCancelled{"authentication cancelled"};
// The owner cannot be authenticated now (nothing can show a prompt).
inline const Sentinel kErrUnavailable{"authentication unavailable"};

// Shared by every service; safe to call from any number of threads at once.
class Authenticator {
 public:
  virtual ~Authenticator() = default;

  // True when Authenticate can show a prompt now. Shows nothing.
  virtual bool Available() const = 0;

  // Shows a prompt with the reason and waits for the answer or for the end of ctx.
  // Success, ErrCancelled, ErrUnavailable, or an error with the system's failure text.
  virtual Result<void> Authenticate(const Context& ctx, std::string_view reason) const = 0;
};

// PAM service used when none is configured; its stack checks the account password.
inline constexpr const char* kDefaultPamService = "login";

// Shows the password prompt and waits for its answer: the desktop's native dialog
// (AskPassword, in the desktop module) or, headless, the page that made the call.
using PasswordAsker = std::function<Result<std::string>(const Context& ctx, const PasswordPrompt& prompt)>;

struct SystemOptions {
  // The prompt; without one there is nothing to show: Available reports false and
  // Authenticate returns ErrUnavailable.
  PasswordAsker ask;
  // PAM service whose auth and account stacks check the password.
  std::string pam_service = kDefaultPamService;
  // Folder of PAM service files; empty means the system's own (/etc/pam.d).
  std::string pam_confdir;
  // Paces the checks of every prompt of this authenticator; none: a brake of its own.
  std::shared_ptr<PasswordBrake> brake;
};

// The platform implementation: the account password of the current user, asked with the
// reason (options.ask), and checked with PAM through the brake, which all pages share.
class System final : public Authenticator {
 public:
  explicit System(SystemOptions options = {});

  bool Available() const override;
  Result<void> Authenticate(const Context& ctx, std::string_view reason) const override;

 private:
  SystemOptions options_;
};

}  // namespace brume::auth
