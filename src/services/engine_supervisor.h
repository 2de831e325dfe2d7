// The instance supervisor of EngineService, for the methods that hand over to it.
#pragma once

#include "base/error.h"
#include "engines/manager.h"

namespace brume::services {

// Start-up always sets the supervisor; an unset one is a wiring fault worth a clear error.
inline Result<engines::Manager*> Supervisor(engines::Manager* engines) {
  if (engines == nullptr) return Fail("no instance supervisor");
  return engines;
}

}  // namespace brume::services
