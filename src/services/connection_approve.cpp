// The approval steps of protected actions, shared by the three services.
#include <string>

#include <fmt/format.h>

#include "auth/authenticator.h"
#include "base/unicode.h"
#include "services/connection_service.h"
#include "store/store.h"

namespace brume::services {

namespace {

// What a failed prompt tells the page: a cancelled one is the auth-cancelled code.
Error PromptFailure(const Error& error) {
  if (error.Is(auth::kErrCancelled)) {
    return Error("brume:auth-cancelled Authentication was cancelled; nothing was changed", &auth::kErrCancelled);
  }
  return error;
}

}  // namespace

Result<void> Approve(const Context& ctx, const auth::Authenticator* authenticator, std::string_view reason) {
  if (authenticator == nullptr || !authenticator->Available()) return {};
  auto answer = authenticator->Authenticate(ctx, reason);
  if (answer) return {};
  // A computer that cannot prompt lets the action proceed, as when no authenticator exists.
  if (answer.error().Is(auth::kErrUnavailable)) return {};
  return Fail(PromptFailure(answer.error()));
}

Result<void> ApproveLocked(const Context& ctx, const auth::Authenticator* authenticator, std::string_view reason,
                           std::string_view name, std::string_view typed) {
  if (authenticator != nullptr && authenticator->Available()) {
    auto answer = authenticator->Authenticate(ctx, reason);
    if (answer) return {};
    if (!answer.error().Is(auth::kErrUnavailable)) return Fail(PromptFailure(answer.error()));
  }
  // Nothing can authenticate here: a locked write still needs a deliberate act.
  if (MatchesTypedName(typed, name)) return {};
  return Fail(Error(fmt::format("brume:needs-confirmation No password prompt can be shown here. Type \"{}\" to "
                                "apply this change.",
                                TrimUnicodeSpace(name)),
                    &auth::kErrUnavailable));
}

Result<void> ApproveLowering(const Context& ctx, const auth::Authenticator* authenticator, std::string_view name,
                             std::string_view old_level, std::string_view new_level, std::string_view typed) {
  if (store::ProtectionRank(new_level) >= store::ProtectionRank(old_level)) return {};
  const std::string reason = "Lower protection on " + std::string(name);
  // Lowering a locked level then writing would skip the lock's own step, so it takes the same one.
  if (old_level == "locked") return ApproveLocked(ctx, authenticator, reason, name, typed);
  return Approve(ctx, authenticator, reason);
}

Result<void> ApproveLevelChange(const Context& ctx, const auth::Authenticator* authenticator,
                                const store::Connection& stored, const store::Connection& next,
                                std::string_view typed) {
  return ApproveLowering(ctx, authenticator, stored.name, store::EffectiveProtection(stored.protection, stored.env),
                         store::EffectiveProtection(next.protection, next.env), typed);
}

}  // namespace brume::services
