// Marks a request as one for a reviewed ("confirm" or "locked") connection, so that a
// driver with no way to hand the server one command alone refuses text that could hold more.
#pragma once

#include "base/context.h"

namespace brume::db {

Context ForReviewed(const Context& ctx);
bool Reviewed(const Context& ctx);

}  // namespace brume::db
