// ClientService: query results and whole tables written to CSV, JSON or SQL files. Tables
// stream from the database straight into a buffered file; no row is kept.
#include "services/client_export.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "base/csv.h"
#include "db/dialect.h"
#include "db/session_manager.h"
#include "services/registry.h"
#include "services/services.h"
#include "shell/dialogs.h"
#include "sqltext/sqltext_scan.h"

namespace brume::services {
namespace {

// Turns rows into CSV, JSON or SQL text in a buffer that goes to the file once it holds 256 KiB.
// NewExportWriter buffers the opening text, the value forms are set next, then rows are added, and
// Close writes what remains. ExportResult feeds the writer rows already in memory, while
// ExportTableTo feeds it from a database stream and creates it when the first row arrives.
// ExportResult and ExportTable ask for a path first, and an empty path ends them with no error and
// no file.
constexpr size_t kBufferBytes = size_t{256} * 1024;

Error ErrnoText(std::string_view op, const std::string& path, int err) {
  return Error(fmt::format("{} {}: {}", op, path, std::strerror(err)));
}

// The code point at s[i] and its length; length 1 with -1 for malformed UTF-8.
std::pair<int32_t, size_t> DecodeRune(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  size_t n;
  int32_t r;
  int32_t min;
  // The lead byte fixes the length and the smallest value that length may encode; C0, C1 and F5 to
  // FF start no valid sequence. For E2 80 A8, r starts at 2, becomes 0x80 and then 0x2028.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2, r = c & 0x1F, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3, r = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4, r = c & 0x07, min = 0x10000;
  } else {
    return {-1, 1};
  }
  // Tested before the loop, so a sequence cut off at the end of s counts as malformed and is not
  // read past the end.
  if (i + n > s.size()) return {-1, 1};
  for (size_t k = 1; k < n; k++) {
    if ((b(i + k) & 0xC0) != 0x80) return {-1, 1};
    r = (r << 6) | (b(i + k) & 0x3F);
  }
  // Rejects overlong forms, surrogates and values past U+10FFFF: E0 80 80 has well-formed
  // continuation bytes but gives 0, below its minimum of 0x800.
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return {-1, 1};
  return {r, n};
}

}  // namespace

void AppendJSONString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  size_t start = 0;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    if (c < 0x80) {
      if (c >= 0x20 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&') {
        i++;
        continue;
      }
      out.append(s.substr(start, i - start));
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
      }
      start = ++i;
      continue;
    }
    auto [rune, size] = DecodeRune(s, i);
    if (rune < 0 || rune == 0x2028 || rune == 0x2029) {
      out.append(s.substr(start, i - start));
      out += rune < 0 ? "\\ufffd" : rune == 0x2028 ? "\\u2028" : "\\u2029";
      start = i + size;
    }
    i += size;
  }
  out.append(s.substr(start));
  out += '"';
}

ExportWriter::~ExportWriter() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::unique_ptr<ExportWriter>> NewExportWriter(const std::string& path, const std::string& format,
                                                      std::vector<std::string> columns, std::string_view schema,
                                                      std::string_view table, std::string_view kind) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return Fail(ErrnoText("open", path, errno));
  auto w = std::unique_ptr<ExportWriter>(new ExportWriter());
  w->fd_ = fd;
  w->path_ = path;
  w->format_ = format;
  w->columns_ = std::move(columns);
  w->kind_ = std::string(kind);
  w->buf_.reserve(kBufferBytes + 4096);
  if (format == "csv") {
    if (!w->columns_.empty()) {
      std::vector<std::string_view> header(w->columns_.begin(), w->columns_.end());
      AppendCSVRecord(w->buf_, header);
      BRUME_CHECK(w->FlushIfFull());
    }
  } else if (format == "sql") {
    std::string target = db::QualifyTableForKind(kind, schema, table);
    if (w->columns_.empty()) {
      w->prefix_ = fmt::format("INSERT INTO {} VALUES (", target);
    } else {
      std::string quoted;
      for (size_t i = 0; i < w->columns_.size(); i++) {
        if (i > 0) quoted += ", ";
        quoted += db::QuoteIdentForKind(kind, w->columns_[i]);
      }
      w->prefix_ = fmt::format("INSERT INTO {} ({}) VALUES (", target, quoted);
    }
    w->buf_ += fmt::format("-- Exported from Brume ({})\n\n", target);
  } else {
    w->buf_ += "[\n";
  }
  return w;
}

Result<void> ExportWriter::FlushIfFull() {
  if (buf_.size() < kBufferBytes) return {};
  return Flush();
}

Result<void> ExportWriter::Flush() {
  size_t done = 0;
  while (done < buf_.size()) {
    // write may take fewer bytes than asked, or be interrupted before taking any; done keeps the
    // position, so the next call continues from there.
    ssize_t n = ::write(fd_, buf_.data() + done, buf_.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(ErrnoText("write", path_, errno));
    }
    done += static_cast<size_t>(n);
  }
  buf_.clear();
  return {};
}

Result<void> ExportWriter::Write(const db::Row& row) {
  if (format_ == "csv") {
    for (size_t i = 0; i < row.size(); i++) {
      if (i > 0) buf_ += ',';
      if (row[i]) AppendCSVField(buf_, *row[i]);
    }
    buf_ += '\n';
  } else if (format_ == "sql") {
    const db::Dialect d(kind_);
    buf_ += prefix_;
    for (size_t i = 0; i < row.size(); i++) {
      if (i > 0) buf_ += ", ";
      // Forms match cells by position; a cell past the end of forms_ is written as text, which
      // covers a writer given no forms.
      buf_ += db::DumpLiteral(d, i < forms_.size() ? forms_[i] : db::ValueForm::kText, row[i]);
    }
    buf_ += ");\n";
  } else {
    // The comma goes before a row, not after it, so the last row has none and Close can add the
    // bracket directly.
    if (rows_ > 0) buf_ += ",\n";
    buf_ += "  {";
    for (size_t i = 0; i < row.size(); i++) {
      if (i > 0) buf_ += ", ";
      if (i < columns_.size()) {
        AppendJSONString(buf_, columns_[i]);
      } else {
        AppendJSONString(buf_, fmt::format("col{}", i + 1));
      }
      buf_ += ": ";
      if (row[i]) {
        // Values become JSON strings whatever their column type, so 42 is written as "42"; NULL
        // alone is left unquoted.
        AppendJSONString(buf_, *row[i]);
      } else {
        buf_ += "null";
      }
    }
    buf_ += "}";
  }
  rows_++;
  return FlushIfFull();
}

Result<void> ExportWriter::Close() {
  if (fd_ < 0) return {};
  // With no rows the file reads "[\n\n]\n", still a valid empty array.
  if (format_ != "csv" && format_ != "sql") buf_ += "\n]\n";
  auto flushed = Flush();
  // fd_ is cleared before the descriptor is closed, so neither the destructor nor a second Close
  // can close a number that may since have been reused.
  int fd = std::exchange(fd_, -1);
  if (!flushed) {
    ::close(fd);
    return flushed;
  }
  if (::close(fd) != 0) return Fail(ErrnoText("close", path_, errno));
  return {};
}

Result<std::string> ClientService::SaveDialog(const Context& ctx, const std::string& format, const std::string& name) {
  if (dialogs_ == nullptr) return Fail("file dialogs need a window or a page to show them");
  std::string upper = format;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return dialogs_->SaveFile(ctx, shell::SaveFileOptions{
                                     .message = "Export " + upper,
                                     .default_filename = (name.empty() ? std::string("export") : name) + "." + format,
                                     .can_create_directories = true,
                                 });
}

Result<std::string> ClientService::SavePanel(const Context& ctx, const std::string& format, const std::string& name) {
  // Checked before the dialog because the writer treats an unknown format as JSON, which would put
  // JSON text under another extension.
  if (format != "csv" && format != "json" && format != "sql") return Fail("format must be csv, json, or sql");
  return SaveDialog(ctx, format, name);
}

Result<std::string> ClientService::ExportResult(const Context& ctx, const std::string& format, const std::string& name,
                                                const std::vector<std::string>& columns,
                                                const std::vector<db::Row>& rows,
                                                const std::optional<std::string>& kind,
                                                const std::optional<std::vector<std::string>>& types) {
  std::string path = BRUME_TRY(SavePanel(ctx, format, name));
  if (path.empty()) return std::string();
  // In the session's own dialect; binary values by their column types.
  const std::string dialect = kind.value_or("").empty() ? "postgres" : *kind;
  auto w = BRUME_TRY(NewExportWriter(path, format, columns, "", name, dialect));
  if (types) w->SetForms(db::ResultForms(dialect, *types));
  for (const db::Row& row : rows) BRUME_CHECK(w->Write(row));
  BRUME_CHECK(w->Close());
  return path;
}

Result<std::string> ClientService::ExportTable(const Context& ctx, const std::string& key, const std::string& database,
                                               const db::TableDataRequest& request, const std::string& format) {
  // The session is looked up before the dialog, so a failed lookup asks for no path. found must
  // stay in scope, as client refers to its connection.
  auto found = BRUME_TRY(sessions_->Client(ctx, key, database));
  db::Client& client = *found.conn;
  std::string path = BRUME_TRY(SavePanel(ctx, format, request.table));
  if (path.empty()) return std::string();
  BRUME_CHECK(ExportTableTo(ctx, client, request, format, path));
  return path;
}

Result<void> ExportTableTo(const Context& ctx, db::Client& client, const db::TableDataRequest& request,
                           const std::string& format, const std::string& path) {
  const std::string kind = client.Kind();
  // SQL files read their rows in the engine's exact forms, so binary values load back as
  // the same bytes and generated columns (which refuse values) stay out.
  db::RowPlan plan;
  // For CSV and JSON the plan stays empty, and an empty plan.select is what later picks the plain
  // stream.
  if (format == "sql") plan = db::PlanRows(ctx, client, db::TableInfo{.schema = request.schema, .name = request.table});
  std::unique_ptr<ExportWriter> w;
  auto on_row = [&](const std::vector<db::Column>& columns, const db::Row& row) -> Result<void> {
    // Created on the first row, because a plain stream gives its column names only there. A query
    // that fails earlier leaves an existing file at path untouched.
    if (!w) {
      std::vector<std::string> names = plan.columns;
      if (plan.select.empty()) {
        for (const db::Column& c : columns) names.push_back(c.name);
      }
      w = BRUME_TRY(NewExportWriter(path, format, std::move(names), request.schema, request.table, kind));
      w->SetForms(plan.forms);
    }
    return w->Write(row);
  };
  Result<void> streamed;
  if (plan.select.empty()) {
    streamed = client.Stream(ctx, request, on_row);
  } else {
    const db::Dialect d(kind);
    std::string sql = plan.select;
    // A blank filter is dropped, since a bare WHERE would be a syntax error; the filter has to
    // precede ORDER BY.
    if (auto where = std::string(db::scan::Trim(request.where)); !where.empty()) sql += " WHERE " + where;
    sql += d.OrderBy(request.sort);
    streamed = dynamic_cast<db::QueryStreamer&>(client).StreamQuery(ctx, sql, on_row);
  }
  if (!streamed) return streamed;  // the writer's destructor closes the file; what was written stays
  // The stream gave no row, so the file is made here without column names: CSV is empty, SQL has
  // just its comment line and JSON an empty array.
  if (!w) w = BRUME_TRY(NewExportWriter(path, format, {}, request.schema, request.table, kind));
  return w->Close();
}

// Binds the two exports that ask for a path themselves; ExportTableTo, which takes the path as an
// argument, is not among them.
BRUME_BOUND_METHODS(client_export) {
  shell::Bind(bridge, "ClientService", "ExportResult", s.client, &ClientService::ExportResult);
  shell::Bind(bridge, "ClientService", "ExportTable", s.client, &ClientService::ExportTable);
}

}  // namespace brume::services
