// Asks the person at the computer to prove they own the account, before protected actions.
#pragma once

#include <string>
#include <string_view>

#include "auth/password_dialog.h"
#include "base/context.h"
#include "base/error.h"

namespace brume::auth {

// The prompt was dismissed, cancelled by the program, or the caller's context ended.
inline const Sentinel ErrCancelled{"authentication cancelled"};
// The owner cannot be authenticated now (no display to show a prompt on).
inline const Sentinel ErrUnavailable{"authentication unavailable"};

// Shared by every service; implementations are stateless between calls and safe to call
// from any number of threads at once.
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

// Shows the password prompt and waits for its answer (AskPassword, in the desktop module).
using PasswordAsker = Result<std::string> (*)(const Context& ctx, const PasswordPrompt& prompt);

struct SystemOptions {
  // True only when the shell runs a GTK main loop on a display (the default main context
  // is iterated by the GTK thread). The prompt is marshalled onto that loop. False in
  // headless mode: Available reports false and Authenticate returns ErrUnavailable.
  bool gui = false;
  // The prompt; without one (headless) there is nothing to show, as when gui is false.
  PasswordAsker ask = nullptr;
  // PAM service whose auth and account stacks check the password.
  std::string pam_service = kDefaultPamService;
  // Folder of PAM service files; empty means the system's own (/etc/pam.d).
  std::string pam_confdir;
};

// The platform implementation: the account password of the current user, asked in a
// native GTK dialog that shows the reason (options.ask), and checked with PAM.
class System final : public Authenticator {
 public:
  explicit System(SystemOptions options = {}) : options_(std::move(options)) {}

  bool Available() const override;
  Result<void> Authenticate(const Context& ctx, std::string_view reason) const override;

 private:
  SystemOptions options_;
};

}  // namespace brume::auth
