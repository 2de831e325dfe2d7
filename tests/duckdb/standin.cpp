// A stand-in for the DuckDB command-line program, for the tests: the real DuckDB engine
// (libduckdb from npm) behind the part of the program's interface that Brume's driver uses.
// Command line: -no-init -no-agent -csv -header -nullvalue TEXT [DATABASE]. Standard input:
// SQL statements ended by ";" at the end of a line, and the dot-commands .print, .output
// (standard output or /dev/stderr), .changes and .quit. Results are CSV with a header line;
// errors go to standard error. SIGINT stops the running statement, as in the real program.
// For the tests' own use (no part of the real program): when DUCKDB_STANDIN_TRACE names a
// file, each statement appends "start <its first line>" to it before running and "end" after,
// so that a test can wait until a statement is under way instead of guessing.
#include <pthread.h>
#include <signal.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>

// The few functions of DuckDB's C API used here (the npm package ships no header).
extern "C" {
using idx_t = uint64_t;
struct duckdb_result {
  idx_t deprecated_column_count;
  idx_t deprecated_row_count;
  idx_t deprecated_rows_changed;
  void* deprecated_columns;
  char* deprecated_error_message;
  void* internal_data;
};
using duckdb_database = void*;
using duckdb_connection = void*;
enum duckdb_state { DuckDBSuccess = 0, DuckDBError = 1 };
enum duckdb_result_type { kResultInvalid = 0, kResultChangedRows = 1, kResultNothing = 2, kResultQuery = 3 };
duckdb_state duckdb_open_ext(const char* path, duckdb_database* out, void* config, char** out_error);
void duckdb_close(duckdb_database* db);
duckdb_state duckdb_connect(duckdb_database db, duckdb_connection* out);
void duckdb_disconnect(duckdb_connection* conn);
void duckdb_interrupt(duckdb_connection conn);
duckdb_state duckdb_query(duckdb_connection conn, const char* sql, duckdb_result* out);
void duckdb_destroy_result(duckdb_result* result);
const char* duckdb_result_error(duckdb_result* result);
duckdb_result_type duckdb_result_return_type(duckdb_result result);
int duckdb_result_statement_type(duckdb_result result);
int duckdb_column_type(duckdb_result* result, idx_t col);
idx_t duckdb_column_count(duckdb_result* result);
idx_t duckdb_row_count(duckdb_result* result);
idx_t duckdb_rows_changed(duckdb_result* result);
const char* duckdb_column_name(duckdb_result* result, idx_t col);
bool duckdb_value_is_null(duckdb_result* result, idx_t col, idx_t row);
char* duckdb_value_varchar(duckdb_result* result, idx_t col, idx_t row);
void duckdb_free(void* ptr);
}

namespace {

std::string null_text;
FILE* out = stdout;
bool changes_on = false;
int64_t total_changes = 0;
FILE* trace = nullptr;

void Trace(std::string_view what) {
  if (trace == nullptr) return;
  fprintf(trace, "%.*s\n", (int)what.size(), what.data());
  fflush(trace);
}

void WriteField(std::string_view field) {
  // Empty text is quoted, so that it cannot read as an empty line.
  bool quote = field.empty() || field.find_first_of(",\"\r\n") != std::string_view::npos;
  if (!quote) {
    fwrite(field.data(), 1, field.size(), out);
    return;
  }
  fputc('"', out);
  for (char c : field) {
    if (c == '"') fputc('"', out);
    fputc(c, out);
  }
  fputc('"', out);
}

void PrintResult(duckdb_result* res) {
  idx_t cols = duckdb_column_count(res);
  for (idx_t c = 0; c < cols; c++) {
    if (c) fputc(',', out);
    WriteField(duckdb_column_name(res, c));
  }
  fputc('\n', out);
  idx_t rows = duckdb_row_count(res);
  for (idx_t r = 0; r < rows; r++) {
    for (idx_t c = 0; c < cols; c++) {
      if (c) fputc(',', out);
      if (duckdb_value_is_null(res, c, r)) {
        fputs(null_text.c_str(), out);
        continue;
      }
      char* text = duckdb_value_varchar(res, c, r);
      WriteField(text ? text : "");
      duckdb_free(text);
    }
    fputc('\n', out);
  }
}

// Types that the library's cell reader gives no text for (lists, structs, maps, unions,
// arrays and a few others); the program prints them as DuckDB casts them to text.
bool Opaque(int type) {
  for (int t : {15, 23, 24, 25, 26, 27, 28, 29, 30, 33, 35}) {
    if (type == t) return true;
  }
  return false;
}

// The query again with every opaque column cast to text, or "" when none is opaque.
std::string WithTextColumns(duckdb_result* res, std::string_view sql) {
  std::string casts;
  for (idx_t c = 0; c < duckdb_column_count(res); c++) {
    if (!Opaque(duckdb_column_type(res, c))) continue;
    std::string name = "\"";
    for (const char* p = duckdb_column_name(res, c); *p; p++)
      name += *p == '"' ? std::string("\"\"") : std::string(1, *p);
    name += '"';
    casts += (casts.empty() ? "" : ", ") + std::string("CAST(") + name + " AS VARCHAR) AS " + name;
  }
  if (casts.empty()) return "";
  while (!sql.empty() && (sql.back() == ';' || isspace(static_cast<unsigned char>(sql.back())))) sql.remove_suffix(1);
  return "SELECT * REPLACE (" + casts + ") FROM (" + std::string(sql) + "\n) AS brume_result";
}

void Run(duckdb_connection conn, const std::string& sql) {
  if (sql.find_first_not_of("; \t\r\n") == std::string::npos) return;
  duckdb_result res{};
  int64_t changes = 0;
  const size_t first = sql.find_first_not_of(" \t\r\n");
  Trace("start " + sql.substr(first, sql.find('\n', first) - first));
  struct Ended {
    ~Ended() { Trace("end"); }
  } ended;
  if (duckdb_query(conn, sql.c_str(), &res) == DuckDBError) {
    const char* err = duckdb_result_error(&res);
    fprintf(stderr, "%s\n", err ? err : "Error");
  } else if (duckdb_result_return_type(res) == kResultQuery) {
    constexpr int kSelect = 1;
    std::string again = duckdb_result_statement_type(res) == kSelect ? WithTextColumns(&res, sql) : "";
    duckdb_result text{};
    if (!again.empty() && duckdb_query(conn, again.c_str(), &text) == DuckDBSuccess) {
      PrintResult(&text);
    } else {
      PrintResult(&res);
    }
    duckdb_destroy_result(&text);
  } else if (duckdb_result_return_type(res) == kResultChangedRows) {
    changes = static_cast<int64_t>(duckdb_rows_changed(&res));
    total_changes += changes;
  }
  duckdb_destroy_result(&res);
  if (changes_on) fprintf(out, "changes: %lld   total_changes: %lld\n", (long long)changes, (long long)total_changes);
}

// True when the text ends a statement: its last ";" stands outside quotes and comments with
// only blanks after it (no dollar quotes, like the real program's own check).
bool Complete(std::string_view sql) {
  bool ended = false;
  for (size_t i = 0; i < sql.size(); i++) {
    char c = sql[i];
    if (c == '\'' || c == '"') {
      size_t close = sql.find(c, i + 1);
      if (close == std::string_view::npos) return false;
      i = close;
      ended = false;
    } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
      size_t eol = sql.find('\n', i);
      if (eol == std::string_view::npos) break;
      i = eol;
    } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
      size_t close = sql.find("*/", i + 2);
      if (close == std::string_view::npos) return false;
      i = close + 1;
    } else if (c == ';') {
      ended = true;
    } else if (!isspace(static_cast<unsigned char>(c))) {
      ended = false;
    }
  }
  return ended;
}

bool Blank(std::string_view line) {
  size_t start = line.find_first_not_of(" \t\r");
  return start == std::string_view::npos || line.substr(start).starts_with("--");
}

// Returns false on .quit.
bool DotCommand(std::string_view line) {
  std::string_view rest = line.substr(line.find('.') + 1);
  size_t space = rest.find(' ');
  std::string_view name = rest.substr(0, space);
  std::string_view arg = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
  if (name == "quit" || name == "exit") return false;
  if (name == "print") {
    fprintf(out, "%.*s\n", (int)arg.size(), arg.data());
  } else if (name == "changes") {
    changes_on = arg == "on";
  } else if (name == "output" && arg.empty()) {
    out = stdout;
  } else if (name == "output" && arg == "/dev/stderr") {
    out = stderr;
  } else {
    fprintf(stderr, "Error: unknown command or invalid arguments: \"%.*s\"\n", (int)name.size(), name.data());
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string path;
  for (int i = 1; i < argc; i++) {
    std::string_view a = argv[i];
    if (a == "-no-init" || a == "-no-agent" || a == "-csv" || a == "-header") continue;
    if (a == "-nullvalue" && i + 1 < argc) {
      null_text = argv[++i];
      continue;
    }
    if (a.starts_with("-") || !path.empty()) {
      fprintf(stderr, "Error: unknown option: %s\n", argv[i]);
      return 1;
    }
    path = a;
  }

  // SIGINT is taken by a thread of its own (every engine thread inherits the blocked mask).
  sigset_t interrupt;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  pthread_sigmask(SIG_BLOCK, &interrupt, nullptr);
  signal(SIGPIPE, SIG_IGN);
  if (const char* name = getenv("DUCKDB_STANDIN_TRACE")) trace = fopen(name, "ae");

  duckdb_database db = nullptr;
  duckdb_connection conn = nullptr;
  char* open_error = nullptr;
  if (duckdb_open_ext(path.empty() ? nullptr : path.c_str(), &db, nullptr, &open_error) == DuckDBError) {
    fprintf(stderr, "Error: unable to open database \"%s\": %s\n", path.c_str(), open_error ? open_error : "");
    return 1;
  }
  if (duckdb_connect(db, &conn) == DuckDBError) {
    fprintf(stderr, "Error: unable to connect\n");
    return 1;
  }
  // The tests share a machine: two engine threads are plenty.
  duckdb_result res{};
  duckdb_query(conn, "SET threads TO 2", &res);
  duckdb_destroy_result(&res);

  std::thread([&interrupt, conn] {
    for (;;) {
      int sig = 0;
      if (sigwait(&interrupt, &sig) == 0) duckdb_interrupt(conn);
    }
  }).detach();

  std::string buffer;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (buffer.empty()) {
      size_t start = line.find_first_not_of(" \t");
      if (start != std::string::npos && line[start] == '.') {
        bool go_on = DotCommand(line.substr(start));
        fflush(out);
        fflush(stdout);
        fflush(stderr);
        if (!go_on) break;
        continue;
      }
      if (Blank(line)) continue;
    }
    buffer += line;
    buffer += '\n';
    if (line.find(';') != std::string::npos && Complete(buffer)) {
      Run(conn, buffer);
      buffer.clear();
      fflush(stdout);
      fflush(stderr);
    }
  }
  duckdb_disconnect(&conn);
  duckdb_close(&db);
  return 0;
}
