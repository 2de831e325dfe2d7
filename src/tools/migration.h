// The statements a schema comparison writes to bring a target database in line with a
// source, in the target's dialect, and the display forms of columns and foreign keys.
// Text only: nothing here touches a database. What a dialect cannot express is written
// as a "-- " comment naming what the user has to do instead.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "db/client.h"
#include "tools/objects.h"

namespace brume::db {

// The parts with sep between them.
std::string JoinText(const std::vector<std::string>& parts, std::string_view sep);

// Trimmed, with ";" added unless it ends with one; an empty text stays empty.
std::string EnsureSemicolon(std::string_view text);

std::string FormatColumnSpec(const ColumnInfo& column);
std::string FormatFKSpec(const ForeignKey& fk);
std::string BuildColumnDef(std::string_view kind, const ColumnInfo& column);

// Table names (t) below are already qualified for the target.
std::string DropTableSQL(std::string_view kind, std::string_view schema, std::string_view name, std::string_view type);
std::string AddColumnSQL(std::string_view kind, std::string_view t, const ColumnInfo& source);
std::string DropColumnSQL(std::string_view kind, std::string_view t, const ColumnInfo& target);
std::vector<std::string> AlterColumnSQL(std::string_view kind, std::string_view t, const ColumnInfo& target,
                                        const ColumnInfo& source);
std::string CreateIndexSQL(std::string_view kind, std::string_view t, const IndexInfo& source);
std::string DropIndexSQL(std::string_view kind, std::string_view schema, std::string_view t, std::string_view name);
std::string AddFKSQL(std::string_view kind, std::string_view t, const ForeignKey& source);
std::string DropFKSQL(std::string_view kind, std::string_view t, const ForeignKey& target);
// The statement that creates a table's trigger on t. MySQL-family readers give only the
// trigger's action; the statement is then written around it from the trigger's facts.
std::string CreateTriggerSQL(std::string_view kind, std::string_view t, const TriggerInfo& trigger);
std::string DropTriggerSQL(std::string_view kind, std::string_view schema, std::string_view t, std::string_view name);
std::string DropObjectSQL(std::string_view kind, const DBObject& target);

// A view on both sides whose definition differs (or a table that the source has as a
// view): statements that succeed while the target's object exists. CREATE OR REPLACE
// where the engine takes it for this change, else a drop first.
std::vector<std::string> ReplaceViewSQL(std::string_view kind, const TableStructure& target,
                                        const TableStructure& source);
// A database object on both sides whose definition differs, likewise: enum labels that
// were only added become ALTER TYPE … ADD VALUE, a PostgreSQL sequence is altered in
// place, a function whose signature and result stay is replaced, anything else is
// dropped and created.
std::vector<std::string> ReplaceObjectSQL(std::string_view kind, const DBObject& target, const DBObject& source);

}  // namespace brume::db
