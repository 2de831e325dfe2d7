// SQL dumps of one database of an open SQL session: a plain SQL script of the selected
// tables' DDL and rows that replays top to bottom, written through a caller's sink.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "db/client.h"
#include "tools/anonymize.h"

namespace brume::db {

struct DumpOptions {
  std::string filePath;
  std::vector<std::string> tables;  // schema.table or bare names; empty: every table and view
  bool includeSchema = false;
  bool includeData = false;
  bool dropTables = false;
  bool gzip = false;
  bool anonymize = false;
  std::vector<AnonymizeRule> anonymizeRules;  // empty while anonymising: detection chooses
  int batchSize = 0;
};
void to_json(Json& j, const DumpOptions& v);
void from_json(const Json& j, DumpOptions& v);

struct DumpResult {
  std::string path;
  int tables = 0;
  int64_t rows = 0;
  int64_t bytes = 0;
  int maskedColumns = 0;
  double durationMs = 0;
};
BRUME_JSON(DumpResult, path, tables, rows, bytes, maskedColumns, durationMs)

struct DumpProgress {
  std::string table;
  int tableIndex = 0;
  int totalTables = 0;
  int64_t rowsWritten = 0;
  int64_t bytesWritten = 0;
};
BRUME_JSON(DumpProgress, table, tableIndex, totalTables, rowsWritten, bytesWritten)

using DumpProgressFn = std::function<void(const DumpProgress&)>;

// Where dump text goes (a file, a gzip layer); the dump buffers in front of it.
class DumpSink {
 public:
  virtual ~DumpSink() = default;
  virtual Result<void> Write(std::string_view data) = 0;
};

// Writes the dump into sink. The sink keeps whatever was written before a failure.
Result<DumpResult> DumpSQL(const Context& ctx, Client& client, DumpSink& sink, const DumpProgressFn& progress,
                           DumpOptions options);

// Lower-cased "schema.name", or the name alone without a schema.
std::string TableKey(std::string_view schema, std::string_view name);
// The listed tables that the selection names (all of them for an empty selection).
std::vector<TableInfo> FilterDumpTables(const std::vector<TableInfo>& tables,
                                        const std::vector<std::string>& selection);
// Referenced tables before the tables that reference them; cycles broken in key order.
std::vector<TableInfo> TopoSortTables(const std::vector<TableInfo>& tables,
                                      const std::map<std::string, TableStructure>& structures);

}  // namespace brume::db
