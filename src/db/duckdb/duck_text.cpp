// Text checks and argument binding of the DuckDB driver: the program reads SQL as text, so
// arguments become literals, and nothing may reach it that its shell would read otherwise.
#include <cmath>

#include <fmt/format.h>

#include "db/duckdb/duck_proc.h"
#include "db/generic.h"
#include "sqltext/sqltext_scan.h"

namespace brume::db {
namespace {

bool WordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The dollar-quote tag starting at pos ("$tag$" or "$$"), or empty.
std::string_view DollarTag(std::string_view sql, size_t pos) {
  if (pos > 0 && (WordChar(sql[pos - 1]) || static_cast<unsigned char>(sql[pos - 1]) >= 0x80)) return {};
  return scan::DollarMarker(sql, pos);
}

// The end of the quoted part opened at pos (past its closing quote); npos when unclosed.
size_t QuoteEnd(std::string_view sql, size_t pos) {
  char q = sql[pos];
  for (size_t i = pos + 1; i < sql.size(); i++) {
    if (sql[i] != q) continue;
    if (i + 1 < sql.size() && sql[i + 1] == q) {
      i++;
      continue;
    }
    return i + 1;
  }
  return std::string_view::npos;
}

// Past leading blanks and comments.
size_t SkipBlanksAndComments(std::string_view sql, size_t i) {
  while (i < sql.size()) {
    if (std::isspace(static_cast<unsigned char>(sql[i]))) {
      i++;
    } else if (sql.substr(i).starts_with("--")) {
      size_t eol = sql.find('\n', i);
      i = eol == std::string_view::npos ? sql.size() : eol + 1;
    } else if (sql.substr(i).starts_with("/*")) {
      size_t close = sql.find("*/", i + 2);
      i = close == std::string_view::npos ? sql.size() : close + 2;
    } else {
      break;
    }
  }
  return i;
}

}  // namespace

Result<void> DuckComplete(std::string_view sql) {
  for (size_t i = 0; i < sql.size(); i++) {
    char c = sql[i];
    if (c == '\'' || c == '"') {
      size_t end = QuoteEnd(sql, i);
      if (end == std::string_view::npos) return Fail("unterminated quoted string");
      i = end - 1;
    } else if (c == '-' && sql.substr(i).starts_with("--")) {
      size_t eol = sql.find('\n', i);
      if (eol == std::string_view::npos) return {};
      i = eol;
    } else if (c == '/' && sql.substr(i).starts_with("/*")) {
      size_t close = sql.find("*/", i + 2);
      if (close == std::string_view::npos) return Fail("unterminated /* comment");
      i = close + 1;
    } else if (c == '$') {
      std::string_view tag = DollarTag(sql, i);
      if (tag.empty()) continue;
      size_t close = sql.find(tag, i + tag.size());
      if (close == std::string_view::npos) return Fail("unterminated dollar-quoted string");
      i = close + tag.size() - 1;
    }
  }
  return {};
}

// The program takes a line that begins with "." as a command of its own (".shell" runs a
// shell command) when it is not inside a statement: at the start, and after any line that
// its own, simpler reading may take as the end of a statement (a line holding ";").
Result<void> DuckNoDotCommand(std::string_view sql) {
  size_t first = SkipBlanksAndComments(sql, 0);
  bool refuse = first < sql.size() && sql[first] == '.';
  bool semicolon_before = false;
  for (size_t line_start = 0; !refuse && line_start < sql.size();) {
    size_t eol = sql.find('\n', line_start);
    std::string_view line = sql.substr(line_start, eol == std::string_view::npos ? eol : eol - line_start);
    size_t text = line.find_first_not_of(" \t\r");
    if (semicolon_before && text != std::string_view::npos && line[text] == '.') refuse = true;
    semicolon_before = semicolon_before || line.find(';') != std::string_view::npos;
    if (eol == std::string_view::npos) break;
    line_start = eol + 1;
  }
  if (refuse) {
    return Fail("a line beginning with \".\" is a command of the DuckDB program, not SQL; Brume does not send it");
  }
  return {};
}

std::string DuckLiteral(const Value& value) {
  struct Visitor {
    std::string operator()(std::monostate) const { return "NULL"; }
    std::string operator()(bool v) const { return v ? "TRUE" : "FALSE"; }
    std::string operator()(int64_t v) const { return std::to_string(v); }
    std::string operator()(double v) const {
      // NaN and the infinities have no digits; DuckDB reads them from quoted text.
      if (!std::isfinite(v)) return fmt::format("'{}'::DOUBLE", std::isnan(v) ? "nan" : v > 0 ? "inf" : "-inf");
      return *FormatValue(v, "");
    }
    std::string operator()(const DateTime& t) const { return "'" + *FormatValue(t, "") + "'"; }
    std::string operator()(const Bytes& b) const {
      std::string out = "'";
      for (unsigned char c : b.data) out += fmt::format("\\x{:02X}", c);
      return out + "'::BLOB";
    }
    std::string operator()(const std::string& s) const {
      std::string out = "'";
      for (char c : s) {
        if (c == '\'') out += '\'';
        out += c;
      }
      return out + "'";
    }
  };
  return std::visit(Visitor{}, value);
}

Result<std::string> DuckBind(std::string_view sql, const std::vector<Value>& args) {
  if (args.empty()) return std::string(sql);
  std::string out;
  out.reserve(sql.size());
  size_t next = 0;
  for (size_t i = 0; i < sql.size(); i++) {
    char c = sql[i];
    if (c == '\'' || c == '"') {
      size_t end = QuoteEnd(sql, i);
      if (end == std::string_view::npos) end = sql.size();
      out.append(sql.substr(i, end - i));
      i = end - 1;
    } else if (c == '?') {
      if (next >= args.size()) return Fail("not enough arguments");
      out += DuckLiteral(args[next++]);
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace brume::db
