// Trigger lists of one table, and the trigger-header reader shared with the object lists.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "db/client.h"

namespace brume::db {

class pgClient;
class sqlClient;

struct TriggerMeta {
  std::string timing;       // "BEFORE", "AFTER", "INSTEAD OF" or empty
  std::string events;       // distinct event words joined by " / "
  std::string orientation;  // "ROW", "STATEMENT" or empty
};
TriggerMeta parseTriggerMeta(std::string_view definition);

// Trimmed text + ";" unless it already ends in ";" (then kept as read). always: an empty
// definition becomes ";" too.
std::string closeDefinition(std::string_view definition, bool always);

Result<std::vector<TriggerInfo>> listPGTableTriggers(const Context& ctx, pgClient& client, std::string_view schema,
                                                     std::string_view table);
// nullopt: the kind has no trigger list (no error).
Result<std::optional<std::vector<TriggerInfo>>> listSQLTableTriggers(const Context& ctx, sqlClient& client,
                                                                     std::string_view schema, std::string_view table);

}  // namespace brume::db
