// Records of EngineService (services.h) that cross to the interface.
#pragma once

#include <string>
#include <vector>

#include "base/json.h"
#include "engines/driver.h"
#include "engines/manager.h"
#include "services/services.h"

namespace brume::services {

// One engine for the interface.
struct EngineInfo {
  std::string kind;
  std::string label;
  int defaultPort = 0;
  std::vector<engines::Installation> installations;  // newest first
  std::vector<engines::Download> downloads;
  bool wholeServerSnapshots = false;
  // How to install the engine from the system's packages; empty when it has downloads.
  std::string installHint;
  // Why no service of this engine can run here (as root), in one sentence; empty when it can.
  std::string refusal;
};
BRUME_JSON(EngineInfo, kind, label, defaultPort, installations, downloads, wholeServerSnapshots, installHint, refusal)

// The driver's builds as offered: each with the reason it cannot be downloaded, if any.
std::vector<engines::Download> OfferedDownloads(const engines::EngineDriver& driver);

}  // namespace brume::services
