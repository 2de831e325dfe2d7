// Undoing a recorded SQL change: the grid change sets that reverse its statements, and the
// check that its rows still hold what it left.
#pragma once

#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "db/capture/capture.h"
#include "db/client.h"
#include "db/records.h"

namespace brume::db {

// The change sets that undo the statements, last statement first; fails when one of them
// cannot be undone.
Result<std::vector<ChangeSet>> RevertChangeSets(const std::vector<StatementChange>& statements);

// Runs one change set of RevertChangeSets on tx with capture, as CaptureWrite runs a grid
// change set, but with statements written for the table's shape: generated columns left
// out, PostgreSQL identity columns inserted with OVERRIDING SYSTEM VALUE, and values that
// the capture read as literals written back as they are.
Result<void> CaptureRevert(const Context& ctx, Client& client, WriteTx& tx, const ChangeSet& changes, int64_t row_limit,
                           Capture& out);

// The statements of a revert change set for the table's shape: deletes, updates, inserts.
Result<std::vector<std::string>> RevertStatements(const Dialect& d, const ChangeSet& changes, const TableShape& shape);

// The rows of the statements whose current state (read on tx, locked where the engine has
// row locks) differs from what the change left. A row touched by several statements is
// compared with the last one's after-image only.
Result<std::vector<RevertConflict>> CheckRevert(const Context& ctx, Client& client, WriteTx& tx,
                                                const std::vector<StatementChange>& statements);

}  // namespace brume::db
