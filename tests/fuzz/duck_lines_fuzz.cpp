// What Brume sends the DuckDB program for one statement: never a text whose lines the
// program could cut into more than one statement, and always the statement's own tokens.
#include <string>
#include <vector>

#include "fuzz_kind.h"
#include "sqltext/duck_lines.h"
#include "sqltext/sqltext.h"
#include "sqltext/sqltext_scan.h"

namespace {

using brume::db::scan::Run;

// The text as DuckDB reads it, comments aside: every comment and run of blanks one blank,
// strings and names as written, trailing ";" and blanks gone.
std::string Meaning(std::string_view text) {
  const brume::db::SqlMode mode("duckdb");
  std::string out;
  for (size_t i = 0; i < text.size();) {
    Run run = brume::db::scan::RunAt(text, i, mode);
    bool blank = run.kind == Run::kLineComment || run.kind == Run::kBlockComment;
    if (run.kind == Run::kNone) {
      blank = brume::db::scan::IsSpace(static_cast<unsigned char>(text[i]));
      run.end = i + 1;
    }
    if (!blank) {
      out.append(text.substr(i, run.end - i));
    } else if (!out.empty() && out.back() != ' ') {
      out += ' ';
    }
    i = run.end;
  }
  while (!out.empty() && (out.back() == ' ' || out.back() == ';')) out.pop_back();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace brume::db;
  constexpr std::string_view kind = "duckdb";
  // The first byte picks the kind for the other targets; here every input is DuckDB text.
  brume::fuzz::Input in;
  if (!brume::fuzz::Split(data, size, in)) return 0;
  const std::string_view sql = in.sql;

  DuckText sent = DuckProgramText(sql);
  if (!sent.refusal.empty()) return 0;
  FUZZ_CHECK(sent.text.size() <= sql.size(), kind);

  // The program ends one statement, at the ";" line after the text, and runs no command.
  const std::string input = sent.text + "\n;\n";
  size_t lines = 0;
  for (char c : sent.text) lines += c == '\n';
  size_t commands = 0;
  std::vector<size_t> ends = DuckProgramEnds(input, &commands);
  FUZZ_CHECK(commands == 0 && ends.size() == 1 && ends[0] == lines + 1, kind);

  // No line but the last ends with ";", and no line inside a string holds one.
  size_t start = 0;
  for (size_t i = 0; i < sent.text.size(); i++) {
    if (sent.text[i] != '\n') continue;
    std::string_view line = scan::Trim(std::string_view(sent.text).substr(start, i - start));
    FUZZ_CHECK(!line.ends_with(';'), kind);
    start = i + 1;
  }

  // Only comments went, and every line feed stayed where it was.
  if (!UnclearText(sql, "duckdb")) FUZZ_CHECK(Meaning(sql) == Meaning(sent.text), kind);
  for (size_t i = 0; i < sent.text.size(); i++) FUZZ_CHECK((sent.text[i] == '\n') == (sql[i] == '\n'), kind);
  return 0;
}
