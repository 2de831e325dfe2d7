#include "auth/authenticator.h"

#include <string.h>

#include <fmt/format.h>

#include "auth/pam.h"

namespace brume::auth {

namespace {

// Wrong passwords allowed before the failure is returned, as the system prompt allows.
constexpr int kAttempts = 3;

// What the prompt says while the brake holds checks back (failed: the text otherwise).
std::string BrakeNotice(const PasswordBrake& brake, std::string_view failed) {
  const auto delay = brake.Delay();
  if (delay.count() <= 0) return std::string(failed);
  const int64_t seconds = (delay.count() + 999) / 1000;
  return fmt::format("Too many incorrect passwords — the next one is checked {} second{} after the last.", seconds,
                     seconds == 1 ? "" : "s");
}

}  // namespace

System::System(SystemOptions options) : options_(std::move(options)) {
  if (!options_.brake) options_.brake = std::make_shared<PasswordBrake>();
}

bool System::Available() const { return options_.ask != nullptr; }

Result<void> System::Authenticate(const Context& ctx, std::string_view reason) const {
  if (ctx.Done()) return Fail(kErrCancelled);
  if (!Available()) return Fail(kErrUnavailable);
  auto user = CurrentUser();
  if (!user) return Fail(user.error());

  PasswordPrompt prompt{std::string(reason), *user, BrakeNotice(*options_.brake, "")};
  Error failure("authentication failed");
  for (int attempt = 0; attempt < kAttempts; attempt++) {
    auto password = options_.ask(ctx, prompt);
    if (!password) return Fail(password.error());
    auto checked = options_.brake->Check(
        ctx, [&] { return PamCheck(options_.pam_service, options_.pam_confdir, *user, *password); });
    explicit_bzero(password->data(), password->size());
    // An answer that arrives after the caller gave up approves nothing.
    if (ctx.Done()) return Fail(kErrCancelled);
    if (checked) return {};
    failure = checked.error();
    prompt.notice = BrakeNotice(*options_.brake, "Incorrect password — try again.");
  }
  return Fail(failure);
}

}  // namespace brume::auth
