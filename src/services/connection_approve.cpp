// The approval steps of protected actions, shared by the three services.
#include <string>

#include "auth/authenticator.h"
#include "services/connection_service.h"
#include "store/store.h"

namespace brume::services {

Result<void> approve(const Context& ctx, const auth::Authenticator* authenticator, std::string_view reason) {
  if (authenticator == nullptr || !authenticator->Available()) return {};
  auto answer = authenticator->Authenticate(ctx, reason);
  if (answer) return {};
  // A Mac that cannot prompt lets the action proceed, as when no authenticator exists.
  if (answer.error().Is(auth::ErrUnavailable)) return {};
  if (answer.error().Is(auth::ErrCancelled)) {
    return Fail(Error("brume:auth-cancelled Authentication was cancelled; nothing was changed", &auth::ErrCancelled));
  }
  return Fail(answer.error());
}

Result<void> approveLowering(const Context& ctx, const auth::Authenticator* authenticator, std::string_view name,
                             std::string_view old_level, std::string_view new_level) {
  if (store::ProtectionRank(new_level) >= store::ProtectionRank(old_level)) return {};
  return approve(ctx, authenticator, "Lower protection on " + std::string(name));
}

}  // namespace brume::services
