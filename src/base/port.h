// TCP ports as the interface sends them: 0 means "the default" (or "choose one").
#pragma once

#include <string_view>

#include "base/error.h"

namespace brume {

// Refuses what no TCP port can be, before it reaches a record or a command line.
inline Result<void> CheckPortRange(int port) {
  if (port < 0 || port > 65535) return Failf("port {} is out of range (1-65535)", port);
  return {};
}

// The usual server port of a connection kind; 0 for kinds without one (files).
inline int DefaultPortForKind(std::string_view kind) {
  if (kind == "postgres") return 5432;
  if (kind == "mysql" || kind == "mariadb") return 3306;
  if (kind == "mongodb") return 27017;
  if (kind == "redis") return 6379;
  return 0;
}

}  // namespace brume
