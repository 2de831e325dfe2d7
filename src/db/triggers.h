// Trigger lists of one table, and the trigger-header reader shared with the object lists.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "db/client.h"

namespace brume::db {

class PgClient;
class SqlClient;

struct TriggerMeta {
  std::string timing;       // "BEFORE", "AFTER", "INSTEAD OF" or empty
  std::string events;       // distinct event words joined by " / "
  std::string orientation;  // "ROW", "STATEMENT" or empty
};
TriggerMeta ParseTriggerMeta(std::string_view definition);

// Trimmed text + ";" unless it already ends in ";" (then kept as read). always: an empty
// definition becomes ";" too.
std::string CloseDefinition(std::string_view definition, bool always);

Result<std::vector<TriggerInfo>> ListPGTableTriggers(const Context& ctx, PgClient& client, std::string_view schema,
                                                     std::string_view table);
// nullopt: the kind has no trigger list (no error).
Result<std::optional<std::vector<TriggerInfo>>> ListSQLTableTriggers(const Context& ctx, SqlClient& client,
                                                                     std::string_view schema, std::string_view table);

}  // namespace brume::db
