#include "sqltext/duck_lines.h"

#include "sqltext/sqltext.h"
#include "sqltext/sqltext_scan.h"

namespace brume::db {

using namespace scan;

namespace {

constexpr std::string_view kLineRefusal =
    "the DuckDB program would end the statement early, at a line holding \";\" inside a string, a quoted name or "
    "parentheses; Brume does not send it";
constexpr std::string_view kReadingRefusal =
    "the DuckDB program would read this statement's quotes otherwise than DuckDB does (a dollar quote or "
    "backslash escape around a quote or \";\"); Brume does not send it";

bool BlankOrComment(std::string_view line) {
  size_t start = line.find_first_not_of(" \t\r");
  return start == std::string_view::npos || line.substr(start).starts_with("--");
}

// The program's reading, carried from line to line.
struct Reader {
  char quote = 0;        // inside '...' or "..."
  bool comment = false;  // inside /* ... */
  bool ended = false;    // the last thing read outside quotes and comments was ";"

  void Line(std::string_view line) {
    for (size_t i = 0; i < line.size(); i++) {
      char c = line[i];
      if (quote != 0) {
        if (c == quote) {
          quote = 0;
          ended = false;
        }
      } else if (comment) {
        if (c == '*' && i + 1 < line.size() && line[i + 1] == '/') {
          comment = false;
          i++;
        }
      } else if (c == '\'' || c == '"') {
        quote = c;
      } else if (c == '-' && i + 1 < line.size() && line[i + 1] == '-') {
        return;
      } else if (c == '/' && i + 1 < line.size() && line[i + 1] == '*') {
        comment = true;
        i++;
      } else if (c == ';') {
        ended = true;
      } else if (!IsSpace(static_cast<unsigned char>(c))) {
        ended = false;
      }
    }
  }
  bool Complete() const { return quote == 0 && !comment && ended; }
};

}  // namespace

std::vector<size_t> DuckProgramEnds(std::string_view input, size_t* commands) {
  std::vector<size_t> ends;
  Reader reader;
  bool empty = true;  // nothing of a statement read yet
  size_t start = 0;
  for (size_t index = 0; start < input.size(); index++) {
    size_t eol = input.find('\n', start);
    std::string_view line = input.substr(start, eol == std::string_view::npos ? eol : eol - start);
    start = eol == std::string_view::npos ? input.size() : eol + 1;
    if (empty) {
      size_t first = line.find_first_not_of(" \t");
      if (first != std::string_view::npos && line[first] == '.') {
        if (commands != nullptr) ++*commands;
        continue;
      }
      if (BlankOrComment(line)) continue;
    }
    empty = false;
    reader.Line(line);
    if (line.find(';') != std::string_view::npos && reader.Complete()) {
      ends.push_back(index);
      reader = Reader{};
      empty = true;
    }
  }
  return ends;
}

DuckText DuckProgramText(std::string_view statement) {
  const SqlMode mode("duckdb");
  DuckText out;
  std::string& text = out.text;
  text.assign(statement);
  // Comments become blanks; every line feed stays where it was.
  std::vector<bool> quoted(text.size() + 1, false);  // the byte lies inside a string, name or body
  for (size_t i = 0; i < text.size();) {
    Run run = RunAt(text, i, mode);
    if (run.kind == Run::kLineComment || run.kind == Run::kBlockComment) {
      for (size_t k = i; k < run.end; k++) {
        if (text[k] != '\n') text[k] = ' ';
      }
    } else if (run.kind != Run::kNone) {
      for (size_t k = i; k < run.end; k++) quoted[k] = true;
    }
    i = run.kind == Run::kNone ? i + 1 : run.end;
  }
  // The blanks the tokenizer skips (a vertical tab is not one of them).
  while (!text.empty() && std::string_view(" \t\n\r\f;").find(text.back()) != std::string_view::npos) text.pop_back();

  // A line that ends with ";", or a line inside a string that holds one, may end the
  // statement whatever else the program makes of the quotes before it.
  size_t line_start = 0;
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] != '\n') continue;
    std::string_view line = Trim(std::string_view(text).substr(line_start, i - line_start));
    if (line.ends_with(';') || (quoted[i] && line.find(';') != std::string_view::npos)) {
      out.refusal = kLineRefusal;
      return out;
    }
    line_start = i + 1;
  }
  // The program must end exactly one statement, at the ";" line that follows the text.
  const std::string sent = text + "\n;\n";
  size_t commands = 0;
  const std::vector<size_t> ends = DuckProgramEnds(sent, &commands);
  size_t lines = 0;
  for (char c : text) lines += c == '\n';
  if (commands != 0 || ends.size() != 1 || ends[0] != lines + 1) out.refusal = kReadingRefusal;
  return out;
}

}  // namespace brume::db
