// How a document's values appear in grids, CSV cells and column types.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "mongosh/value.h"

namespace brume::db {

// The type name of a value ("int", "string", "objectId", ...).
std::string BSONType(const mongosh::Value& value);
// The grid text of a value; none for null, undefined or a missing value.
std::optional<std::string> cellText(const mongosh::Value* value);
inline std::optional<std::string> cellText(const mongosh::Value& value) { return cellText(&value); }

}  // namespace brume::db
