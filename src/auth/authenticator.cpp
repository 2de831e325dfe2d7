#include "auth/authenticator.h"

namespace brume::auth {

bool System::Available() const { return options_.gui; }

Result<void> System::Authenticate(const Context& ctx, std::string_view reason) const {
  if (ctx.Done()) return Fail(ErrCancelled);
  if (!options_.gui) return Fail(ErrUnavailable);
  return Fail(ErrUnavailable);
}

}  // namespace brume::auth
