// The export writer of ClientService: one CSV, JSON or SQL file being written through a
// 256 KiB buffer. Used by ExportResult and ExportTable (client_export.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "db/client.h"
#include "tools/dump_plan.h"

namespace brume::services {

class ExportWriter {
 public:
  ~ExportWriter();  // closes the file if close was not called; buffered bytes are dropped
  ExportWriter(const ExportWriter&) = delete;
  ExportWriter& operator=(const ExportWriter&) = delete;

  Result<void> Write(const db::Row& row);
  // SQL: the literal form of each column's values (binary ones as hex literals).
  void SetForms(std::vector<db::ValueForm> forms) { forms_ = std::move(forms); }
  // Ends the format, flushes and closes the file.
  Result<void> Close();

 private:
  friend Result<std::unique_ptr<ExportWriter>> NewExportWriter(const std::string& path, const std::string& format,
                                                               std::vector<std::string> columns,
                                                               std::string_view schema, std::string_view table,
                                                               std::string_view kind);
  ExportWriter() = default;
  Result<void> FlushIfFull();
  Result<void> Flush();

  int fd_ = -1;
  std::string path_;
  std::string buf_;
  std::string format_;  // "csv", "sql"; anything else is JSON
  std::vector<std::string> columns_;
  std::string prefix_;  // SQL: "INSERT INTO t (cols) VALUES ("
  std::string kind_;
  std::vector<db::ValueForm> forms_;  // SQL: how each value is written (text when absent)
  int64_t rows_ = 0;
};

// Creates (or truncates) the file with mode 0666 less the umask and writes the format's
// opening: the CSV header when there are column names, the SQL comment, or "[\n".
Result<std::unique_ptr<ExportWriter>> NewExportWriter(const std::string& path, const std::string& format,
                                                      std::vector<std::string> columns, std::string_view schema,
                                                      std::string_view table, std::string_view kind);

// Streams the request's table into a new file at path (ExportTable after its dialog).
Result<void> ExportTableTo(const Context& ctx, db::Client& client, const db::TableDataRequest& request,
                           const std::string& format, const std::string& path);

// A JSON string with the classic escaping: quote, backslash and control characters, "<",
// ">", "&", U+2028 and U+2029 as escapes, malformed UTF-8 as \ufffd.
void AppendJSONString(std::string& out, std::string_view text);

}  // namespace brume::services
