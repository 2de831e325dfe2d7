// The events the back end sends to the interface, each with the type of its payload.
#pragma once

#include <string_view>

namespace brume::services {

struct EventDecl {
  std::string_view name;
  std::string_view payload;  // the record's type name, or "string"
};

inline constexpr EventDecl kEvents[] = {
    {"engine:status", "InstanceView"},        // instance supervisor
    {"engine:logs", "LogBatch"},              // instance supervisor
    {"engine:download", "DownloadProgress"},  // instance supervisor
    {"dump:progress", "DumpProgress"},        // database tools
    {"restore:progress", "RestoreProgress"},  // database tools
    {"sql:log", "SQLLogEntry"},               // SQL log
    {"menu:action", "string"},                // a command identifier, from the menus
    {"tray:open-instance", "string"},         // a local instance id, from the status-bar menu
};

}  // namespace brume::services
