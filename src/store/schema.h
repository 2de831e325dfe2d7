// The metadata schema: the idempotent base script and the numbered migrations.
#pragma once

#include <span>
#include <string_view>

#include "base/error.h"
#include "store/sqlite.h"

namespace brume::store::internal {

// Run on every open; creates the version-0 tables when missing.
std::string_view BaseSchema();
// Entry i moves PRAGMA user_version from i to i + 1.
std::span<const std::string_view> Migrations();
// Applies every migration above the stored user_version, each in its own transaction.
Result<void> Migrate(Conn& conn);
// The base schema, then the migrations. A new file gets both in one commit: it has no earlier
// step worth keeping, and each commit waits for the disk.
Result<void> UpdateSchema(Conn& conn);

}  // namespace brume::store::internal
