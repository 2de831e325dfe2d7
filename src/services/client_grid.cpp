// ClientService: grid changes turned into SQL and committed, SQL files read for the editor,
// and CSV files read into an insert change set for review.
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <utility>

#include <fmt/format.h>

#include "base/csv.h"
#include "base/unicode.h"
#include "db/client_util.h"
#include "db/session_manager.h"
#include "services/registry.h"
#include "services/services.h"
#include "services/write_pipeline.h"
#include "services/write_sql.h"
#include "shell/dialogs.h"
#include "store/store.h"

namespace brume::services {
namespace {

// Builds SQL from grid edits and commits it, and loads picked SQL and CSV files. PreviewChanges
// and CommitChanges build their statements with the same client call, but the commit goes on to
// check the target's level, apply the change set and record it in history and log.
// PickCSVForImport matches headers to table columns and returns a change set without writing to
// the table, so its rows reach the database only through a later commit. Both file pickers treat
// an empty path as a normal, empty result.
constexpr int64_t kMaxSQLFileBytes = int64_t{20} * 1024 * 1024;
constexpr size_t kMaxCSVRows = 10000;
constexpr std::string_view kBOM = "\xEF\xBB\xBF";

std::string LowerASCII(std::string_view text) {
  std::string out(text);
  // The cast matters: tolower on a negative char, as bytes from 0x80 up can be, is undefined
  // behaviour.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool EndsWith(std::string_view text, std::string_view suffix) {
  // The size test comes first because the subtraction is unsigned and would wrap for a text
  // shorter than the suffix.
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// One matched CSV column: its position in the record and the table column's name.
struct ColBind {
  // Counts from 0 in the header record; a shorter data record may have no field there.
  size_t position = 0;
  std::string column;
  bool textual = true;
};

// Whether a column of this type can hold an empty text; a type not known is taken as one.
bool TextualType(std::string_view type) {
  // Matches anywhere in the type name, so VARCHAR(20) is textual through "char", while integer
  // contains none of the parts and is not.
  const std::string t = FoldCase(type);
  if (t.empty()) return true;
  for (std::string_view part : {"char", "text", "string", "clob", "name"}) {
    if (t.find(part) != std::string::npos) return true;
  }
  return false;
}

// A field as a cell: "NULL" in any case and "\N" are NULL, and so is an empty field of a
// column that is not textual (no number or date reads ""); everything else is its text.
db::Cell CSVCell(const std::string& field, bool textual) {
  // An empty field of a textual column stays an empty text, distinct from NULL. "\N" must match
  // exactly, while "null" and "Null" both count.
  if (field == "\\N" || EqualFold(field, "null") || (field.empty() && !textual)) return std::nullopt;
  return field;
}

Result<std::string> OpenFile(const Context& ctx, shell::Dialogs* dialogs, const shell::OpenFileOptions& options) {
  if (dialogs == nullptr) return Fail("file dialogs need a window or a page to show them");
  return dialogs->OpenFile(ctx, options);
}

}  // namespace

Result<std::vector<std::string>> ClientService::PreviewChanges(const Context& ctx, const std::string& key,
                                                               const std::string& database,
                                                               const db::ChangeSet& changes) {
  auto found = BRUME_TRY(sessions_->Client(ctx, key, database));
  return found.conn->BuildChanges(changes);
}

Result<CommitResponse> ClientService::CommitChanges(const Context& ctx, const std::string& key,
                                                    const std::string& database, const db::ChangeSet& changes) {
  auto found = BRUME_TRY(sessions_->Client(ctx, key, database));
  db::Client& client = *found.conn;
  // Built before the level check, so changes that cannot be turned into SQL fail before anything
  // is applied. The same statements later supply the history text and the response.
  std::vector<std::string> statements = BRUME_TRY(client.BuildChanges(changes));
  TargetInfo t = Target(ctx, key, *found.session);
  // Only the level "open" may commit directly from the grid; other levels get an error built from
  // their level.
  if (t.level != "open") return Fail(NeedsPreviewErr(t.level));

  const auto start = Clock::now();
  SqlWrite op(db::WriteRequest{.changeSet = changes});
  AppliedWrite applied = ApplyNow(ctx, key, client, t, op, "grid");
  if (!applied.status) return Fail(applied.status.error());
  // A statement that failed inside the results failed the commit as well.
  if (std::string failure = RunError(applied.status, applied.capture); !failure.empty()) return Fail(failure);
  // Sums over the results: an update of 1 row and a delete of 3 give 4.
  int64_t rows = 0;
  for (const db::QueryResult& r : applied.capture.results) rows += r.rowsAffected;
  const double elapsed = db::MillisSince(start);

  // Joins the statements into one script: A and B become "A;\nB;", and an empty list stays an
  // empty text.
  std::string sql;
  for (size_t i = 0; i < statements.size(); i++) {
    if (i > 0) sql += ";\n";
    sql += statements[i];
  }
  if (!statements.empty()) sql += ";";

  // Reached only after the failure checks above, so a failed commit adds no history entry here.
  store::HistoryEntry history;
  history.connKey = key;
  history.connName = found.session->name;
  history.database = client.Database();
  history.sql = sql;
  history.durationMs = elapsed;
  history.rowCount = rows;
  AddHistory(std::move(history));
  LogSQL(key, found.session->name, client.Database(), "edit", sql, rows, nullptr, elapsed);

  return CommitResponse{
      .result = db::CommitResult{.statements = statements, .rowsAffected = rows, .durationMs = elapsed},
      .statements = statements,
      .entryId = applied.entryId,
  };
}

Result<std::string> ClientService::PickSQLFile(const Context& ctx) {
  std::string path = BRUME_TRY(OpenFile(ctx, dialogs_,
                                        shell::OpenFileOptions{
                                            .title = "Import SQL File",
                                            .filters = {{"SQL Files", "*.sql;*.txt"}},
                                            .can_create_directories = true,
                                        }));
  if (path.empty()) return std::string();
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Failf("open {}: {}", path, std::strerror(errno));
  // The size is tested before the text is loaded. Exactly 20 MB passes; a file of 26214400 bytes
  // is reported as 25.0 MB.
  if (st.st_size > kMaxSQLFileBytes) {
    return Failf("SQL file is {:.1f} MB (max 20 MB in editor)", static_cast<double>(st.st_size) / (1024.0 * 1024.0));
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return Failf("open {}: {}", path, std::strerror(errno));
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Reaching the end of the file does not set bad, so this catches real read errors only.
  if (in.bad()) return Failf("read {}: {}", path, std::strerror(errno));
  return text;
}

Result<CSVImportPreview> ClientService::PickCSVForImport(const Context& ctx, const std::string& key,
                                                         const std::string& database, const std::string& schema,
                                                         const std::string& table) {
  std::string path = BRUME_TRY(OpenFile(ctx, dialogs_,
                                        shell::OpenFileOptions{
                                            .title = "Import CSV into " + table,
                                            .filters = {{"CSV Files", "*.csv;*.tsv"}},
                                        }));
  if (path.empty()) return CSVImportPreview{};
  auto found = BRUME_TRY(sessions_->Client(ctx, key, database));
  db::TableStructure structure = BRUME_TRY(found.conn->TableStructure(ctx, schema, table));
  // Keys are case-folded names and values point into structure.columns, so structure must outlive
  // the map and stay unchanged. If two names fold alike, the later column wins.
  std::map<std::string, const db::ColumnInfo*> columns;
  for (const db::ColumnInfo& c : structure.columns) columns[FoldCase(c.name)] = &c;

  std::ifstream in(path, std::ios::binary);
  if (!in) return Failf("open {}: {}", path, std::strerror(errno));
  CSVReader reader(in, EndsWith(LowerASCII(path), ".tsv") ? '\t' : ',');

  CSVImportPreview preview;
  std::vector<std::string> record;
  // Two outcomes are told apart: an error from the reader, and false when the file ends before a
  // header.
  auto header = reader.Read(record);
  if (!header) return Fail(header.error().Wrap("read CSV header"));
  if (!*header) return Fail("read CSV header: EOF");
  std::vector<ColBind> binds;
  for (size_t i = 0; i < record.size(); i++) {
    std::string_view name = record[i];
    // A byte order mark would otherwise stay part of the name, and a first header "id" would match
    // no column.
    if (name.starts_with(kBOM)) name.remove_prefix(kBOM.size());
    name = TrimUnicodeSpace(name);
    // " ID " matches a column id after trimming and folding, and the bind keeps the table's own
    // spelling. Unmatched names are listed as skipped, blank ones not at all.
    if (auto it = columns.find(FoldCase(name)); it != columns.end()) {
      binds.push_back({i, it->second->name, TextualType(it->second->type)});
      preview.matchedColumns.push_back(it->second->name);
    } else if (!name.empty()) {
      preview.skippedColumns.emplace_back(name);
    }
  }
  if (binds.empty()) return Fail("no CSV headers match columns in " + table);

  std::vector<db::RowMap>& inserts = preview.changeSet.inserts;
  for (size_t index = 0;; index++) {
    auto more = reader.Read(record);
    // Index 0 is the record after the header, so it is reported as row 2.
    if (!more) return Fail(more.error().Wrap(fmt::format("read CSV row {}", index + 2)));
    if (!*more) break;
    // Tested after a record was read and before it is added, so exactly 10000 data rows pass and
    // the next one fails the import.
    if (inserts.size() == kMaxCSVRows) {
      return Failf("CSV exceeds {} row limit — split the file or import via SQL", kMaxCSVRows);
    }
    db::RowMap row;
    for (const ColBind& b : binds) {
      // A record shorter than the header gives NULL for its missing fields; fields at unbound
      // positions are ignored.
      row[b.column] = b.position < record.size() ? CSVCell(record[b.position], b.textual) : std::nullopt;
    }
    inserts.push_back(std::move(row));
  }
  if (inserts.empty()) return Fail("CSV file contains no data rows");

  preview.filePath = path;
  preview.rowCount = static_cast<int64_t>(inserts.size());
  preview.changeSet.schema = schema;
  preview.changeSet.table = table;
  return preview;
}

BRUME_BOUND_METHODS(client_grid) {
  shell::Bind(bridge, "ClientService", "PreviewChanges", s.client, &ClientService::PreviewChanges);
  shell::Bind(bridge, "ClientService", "CommitChanges", s.client, &ClientService::CommitChanges);
  shell::Bind(bridge, "ClientService", "PickSQLFile", s.client, &ClientService::PickSQLFile);
  shell::Bind(bridge, "ClientService", "PickCSVForImport", s.client, &ClientService::PickCSVForImport);
}

}  // namespace brume::services
