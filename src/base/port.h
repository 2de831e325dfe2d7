// TCP ports as the interface sends them: 0 means "the default" (or "choose one").
#pragma once

#include "base/error.h"

namespace brume {

// Refuses what no TCP port can be, before it reaches a record or a command line.
inline Result<void> CheckPortRange(int port) {
  if (port < 0 || port > 65535) return Failf("port {} is out of range (1-65535)", port);
  return {};
}

}  // namespace brume
