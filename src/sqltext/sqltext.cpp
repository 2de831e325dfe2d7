#include "sqltext/sqltext.h"

#include "sqltext/sqltext_scan.h"

#include <utility>

namespace brume::db {

namespace scan {

std::string ToUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = Upper(c);
  return out;
}

std::string ToLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = Lower(c);
  return out;
}

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    if (Upper(a[i]) != Upper(b[i])) return false;
  }
  return true;
}

std::string_view Trim(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsSpace(text[begin])) begin++;
  while (end > begin && IsSpace(text[end - 1])) end--;
  return text.substr(begin, end - begin);
}

size_t QuotedRunEnd(std::string_view text, size_t at, bool backslash, bool* closed) {
  const char quote = text[at];
  if (closed != nullptr) *closed = true;
  size_t i = at + 1;
  while (i < text.size()) {
    char c = text[i];
    if (backslash && c == '\\') {
      i += 2;
      continue;
    }
    if (c == quote) {
      if (i + 1 < text.size() && text[i + 1] == quote) {
        i += 2;
        continue;
      }
      return i + 1;
    }
    i++;
  }
  if (closed != nullptr) *closed = false;
  return text.size();
}

// ^\$[A-Za-z_\x80-\xff][A-Za-z0-9_\x80-\xff]*\$|^\$\$, as the servers' scanners read a tag:
// every byte of a multi-byte character is a letter.
std::string_view DollarMarker(std::string_view text, size_t at) {
  if (at >= text.size() || text[at] != '$' || at + 1 >= text.size()) return {};
  unsigned char next = text[at + 1];
  if (next == '$') return text.substr(at, 2);
  if (!IsLetter(next) && next != '_' && next < 0x80) return {};
  size_t i = at + 2;
  while (i < text.size() && (IsWordChar(text[i]) || static_cast<unsigned char>(text[i]) >= 0x80)) i++;
  if (i < text.size() && text[i] == '$') return text.substr(at, i + 1 - at);
  return {};
}

namespace {

bool IsNameByte(unsigned char c) { return IsWordChar(c) || c == '$' || c >= 128; }

// PostgreSQL's E'...': the quote follows a lone E.
bool AfterEscapePrefix(std::string_view text, size_t at) {
  if (at == 0 || (text[at - 1] != 'E' && text[at - 1] != 'e')) return false;
  return at == 1 || !IsNameByte(text[at - 2]);
}

// The byte at `at` continues a name: "$" is a name byte, so "a$b$" is one name and opens
// no dollar quote. A run of name bytes that began with a "$" (a parameter, or the closing tag
// of a body just read) is no name.
bool ContinuesName(std::string_view text, size_t at) {
  size_t start = at;
  while (start > 0 && IsNameByte(text[start - 1])) start--;
  if (start == at) return false;
  const unsigned char first = text[start];
  return IsLetter(first) || first == '_' || first >= 128;
}

// Past a /* comment opening at `at`; PostgreSQL and DuckDB comments nest.
size_t BlockCommentEnd(std::string_view text, size_t at, bool nested, bool& terminated) {
  int depth = 0;
  size_t i = at;
  while (i + 1 < text.size()) {
    if (text[i] == '/' && text[i + 1] == '*') {
      depth++;
      i += 2;
      if (!nested && depth > 1) depth = 1;
    } else if (text[i] == '*' && text[i + 1] == '/') {
      depth--;
      i += 2;
      if (depth == 0) {
        terminated = true;
        return i;
      }
    } else {
      i++;
    }
  }
  terminated = false;
  return text.size();
}

}  // namespace

Run RunAt(std::string_view text, size_t at, const SqlMode& mode) {
  const bool mysql = IsMySQLKind(mode.kind);
  const unsigned char c = text[at];
  const unsigned char next = at + 1 < text.size() ? text[at + 1] : 0;
  Run run;
  auto quoted = [&](Run::Kind kind, bool backslash) {
    run.kind = kind;
    run.end = QuotedRunEnd(text, at, backslash, &run.terminated);
    return run;
  };
  if (c == '\'') {
    bool backslash = mode.backslashEscapes;
    if (mode.kind == "sqlite") backslash = false;
    if (IsDollarKind(mode.kind) && AfterEscapePrefix(text, at)) backslash = true;
    return quoted(Run::kString, backslash);
  }
  if (c == '"') {
    if (mysql && !mode.ansi_quotes) return quoted(Run::kString, mode.backslashEscapes);
    return quoted(Run::kIdent, false);
  }
  if (c == '`') return quoted(Run::kIdent, false);
  // In the MySQL family "--" opens a comment only before white space or a control byte:
  // "SELECT 1 --1" is 1 minus minus 1.
  if (c == '-' && next == '-' && (!mysql || at + 2 >= text.size() || static_cast<unsigned char>(text[at + 2]) <= ' ')) {
    run.kind = Run::kLineComment;
    run.end = text.find('\n', at);
    if (run.end == std::string_view::npos) run.end = text.size();
    return run;
  }
  if (mysql && c == '#') {
    run.kind = Run::kLineComment;
    run.end = text.find('\n', at);
    if (run.end == std::string_view::npos) run.end = text.size();
    return run;
  }
  if (c == '/' && next == '*') {
    run.kind = Run::kBlockComment;
    run.end = BlockCommentEnd(text, at, IsDollarKind(mode.kind), run.terminated);
    if (mysql && at + 2 < text.size()) {
      const unsigned char third = text[at + 2];
      run.executable = third == '!' || (third == 'M' && at + 3 < text.size() && text[at + 3] == '!');
    }
    return run;
  }
  if (c == '$' && IsDollarKind(mode.kind) && !ContinuesName(text, at)) {
    std::string_view marker = DollarMarker(text, at);
    if (!marker.empty()) {
      run.kind = Run::kDollar;
      size_t close = text.find(marker, at + marker.size());
      run.terminated = close != std::string_view::npos;
      run.end = run.terminated ? close + marker.size() : text.size();
    }
  }
  return run;
}

}  // namespace scan

namespace {

using namespace scan;

// The words of the text in order: [A-Za-z_][A-Za-z0-9_]*, leftmost first.
template <class Fn>
void ForEachWord(std::string_view text, Fn&& fn) {
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = text[i];
    if (IsLetter(c) || c == '_') {
      size_t start = i;
      while (i < text.size() && IsWordChar(text[i])) i++;
      fn(text.substr(start, i - start), start, i);
    } else {
      i++;
    }
  }
}

// The text ends in the word `word`.
bool EndsWithWord(std::string_view text, std::string_view word) {
  if (text.size() < word.size() || !EqualFold(text.substr(text.size() - word.size()), word)) return false;
  return text.size() == word.size() || !IsWordChar(text[text.size() - word.size() - 1]);
}

// A cheap necessary condition of the block-start pattern: the text ends in the word BEGIN
// (PostgreSQL: in BEGIN ATOMIC).
std::string_view TrimEnd(std::string_view text) {
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

bool EndsWithBlockWord(std::string_view text, std::string_view kind) {
  if (kind != "postgres") return EndsWithWord(text, "BEGIN");
  return EndsWithWord(text, "ATOMIC") && EndsWithWord(TrimEnd(text.substr(0, text.size() - 6)), "BEGIN");
}

// PostgreSQL's SQL-standard bodies (BEGIN ATOMIC ... END) hold semicolons too.
bool HasCompoundBlocks(std::string_view kind) { return IsCompoundKind(kind) || kind == "postgres"; }

// A "DELIMITER xx" line of the mysql client starting at `at` (a line start): the new
// terminator and the end of the line, or an empty terminator.
std::pair<std::string, size_t> DelimiterLine(std::string_view sql, size_t at) {
  size_t i = at;
  while (i < sql.size() && (sql[i] == ' ' || sql[i] == '\t')) i++;
  constexpr std::string_view kWord = "DELIMITER";
  if (sql.size() - i <= kWord.size() || !EqualFold(sql.substr(i, kWord.size()), kWord)) return {};
  i += kWord.size();
  if (sql[i] != ' ' && sql[i] != '\t') return {};
  while (i < sql.size() && (sql[i] == ' ' || sql[i] == '\t')) i++;
  size_t start = i;
  while (i < sql.size() && !IsSpace(sql[i])) i++;
  if (i == start) return {};
  size_t line_end = sql.find('\n', i);
  return {std::string(sql.substr(start, i - start)), line_end == std::string_view::npos ? sql.size() : line_end};
}

}  // namespace

SqlMode MySQLTextMode(std::string_view kind, std::string_view sql_mode) {
  SqlMode mode(kind);
  std::string upper = ToUpper(sql_mode);
  size_t start = 0;
  while (start <= upper.size()) {
    size_t end = upper.find(',', start);
    if (end == std::string::npos) end = upper.size();
    std::string_view flag = Trim(std::string_view(upper).substr(start, end - start));
    if (flag == "NO_BACKSLASH_ESCAPES") mode.backslashEscapes = false;
    // ANSI is a combination mode that includes ANSI_QUOTES.
    if (flag == "ANSI_QUOTES" || flag == "ANSI") mode.ansi_quotes = true;
    start = end + 1;
  }
  return mode;
}

namespace {

// Comments blanked and strings replaced; quoted names kept, or replaced as strings are when
// only the bare words of the text matter (a quoted "begin" is no keyword).
std::string Stripped(std::string_view sql, const SqlMode& mode, bool keep_names) {
  std::string out;
  out.reserve(sql.size());
  size_t i = 0;
  while (i < sql.size()) {
    Run run = RunAt(sql, i, mode);
    switch (run.kind) {
      case Run::kString:
        // The MySQL family's "..." strings stay, as identifiers do elsewhere.
        if (sql[i] == '"' && keep_names) {
          out.append(sql.substr(i, run.end - i));
        } else {
          out += " '' ";
        }
        break;
      case Run::kIdent:
        if (keep_names) {
          out.append(sql.substr(i, run.end - i));
        } else {
          out += " '' ";
        }
        break;
      case Run::kLineComment:
        if (run.end == sql.size()) return out;
        out += ' ';
        break;
      case Run::kBlockComment:
        if (!run.terminated) return out;
        out += ' ';
        break;
      case Run::kDollar:
        if (!run.terminated) return out;
        out += " '' ";
        break;
      case Run::kNone:
        out += sql[i];
        run.end = i + 1;
        break;
    }
    i = run.end;
  }
  return out;
}

// The statement's bare words only.
std::string KeywordText(std::string_view sql, const SqlMode& mode) { return Stripped(sql, mode, false); }

}  // namespace

std::string StripCommentsAndStrings(std::string_view sql, const SqlMode& mode) { return Stripped(sql, mode, true); }

bool UnclearText(std::string_view sql, const SqlMode& mode) {
  int depth = 0;
  size_t i = 0;
  while (i < sql.size()) {
    Run run = RunAt(sql, i, mode);
    if (run.kind == Run::kNone) {
      if (sql[i] == '(') depth++;
      if (sql[i] == ')' && --depth < 0) return true;
      i++;
      continue;
    }
    if (!run.terminated || run.executable) return true;
    i = run.end;
  }
  return depth != 0;
}

bool OnlyComments(std::string_view sql, const SqlMode& mode) {
  return Trim(StripCommentsAndStrings(sql, mode)).empty();
}

namespace {

// psql's reading: the statement begins CREATE [OR REPLACE] FUNCTION|PROCEDURE. The server
// accepts BEGIN ATOMIC nowhere else, so anywhere else its ";" ends the statement.
bool OpensSqlBody(std::string_view words) {
  std::vector<std::string> first;
  ForEachWord(words, [&](std::string_view w, size_t, size_t) {
    if (first.size() < 4) first.push_back(ToUpper(w));
  });
  if (first.empty() || first[0] != "CREATE") return false;
  size_t at = 1;
  if (first.size() > 2 && first[1] == "OR" && first[2] == "REPLACE") at = 3;
  return at < first.size() && (first[at] == "FUNCTION" || first[at] == "PROCEDURE");
}

}  // namespace

// (?is)\bCREATE\b.*\b(?:TRIGGER|PROCEDURE|FUNCTION|EVENT)\b.*\bBEGIN$ on the bare words:
// a CREATE word, a later TRIGGER/PROCEDURE/FUNCTION/EVENT word, and the word BEGIN last.
// PostgreSQL: CREATE [OR REPLACE] FUNCTION|PROCEDURE first, and BEGIN ATOMIC last.
bool IsCompoundBlockStart(std::string_view text, const SqlMode& mode) {
  const bool pg = mode.kind == "postgres";
  std::string stripped = KeywordText(text, mode);
  if (!EndsWithBlockWord(stripped, mode.kind)) return false;
  if (pg) return OpensSqlBody(stripped);
  size_t begin_at = stripped.size() - 5;
  bool saw_create = false;
  bool found = false;
  size_t i = 0;
  while (i < begin_at && !found) {
    if (IsWordChar(stripped[i])) {
      size_t start = i;
      while (i < stripped.size() && IsWordChar(stripped[i])) i++;
      std::string_view word = std::string_view(stripped).substr(start, i - start);
      if (!saw_create) {
        saw_create = EqualFold(word, "CREATE");
      } else if (i <= begin_at && (EqualFold(word, "PROCEDURE") || EqualFold(word, "FUNCTION") ||
                                   EqualFold(word, "TRIGGER") || EqualFold(word, "EVENT"))) {
        found = true;
      }
    } else {
      i++;
    }
  }
  return found;
}

bool CompoundBlockClosed(std::string_view text, const SqlMode& mode) {
  struct Word {
    std::string upper;
    size_t start;
    size_t end;
  };
  std::string stripped = KeywordText(text, mode);
  std::vector<Word> words;
  ForEachWord(stripped, [&](std::string_view w, size_t start, size_t end) {
    words.push_back({ToUpper(w), start, end});
  });
  // END IF, END LOOP, END WHILE, END REPEAT and END CASE are one clause only when nothing
  // but white space separates the two words: "END; IF ..." closes a block and opens an IF.
  auto adjacent = [&](size_t first) {
    for (size_t i = words[first].end; i < words[first + 1].start; i++) {
      if (!IsSpace(stripped[i])) return false;
    }
    return true;
  };
  bool seen_begin = false;
  int depth = 0;
  for (size_t i = 0; i < words.size(); i++) {
    const std::string& w = words[i].upper;
    if (!seen_begin) {
      if (w == "BEGIN") {
        seen_begin = true;
        depth = 1;
      }
      continue;
    }
    if (w == "BEGIN") {
      depth++;
    } else if (w == "CASE") {
      if (!(words[i - 1].upper == "END" && adjacent(i - 1))) depth++;
    } else if (w == "END") {
      bool closes_clause = false;
      if (i + 1 < words.size() && adjacent(i)) {
        const std::string& next = words[i + 1].upper;
        closes_clause = next == "IF" || next == "LOOP" || next == "WHILE" || next == "REPEAT";
      }
      if (!closes_clause) depth--;
    }
  }
  return seen_begin && depth <= 0;
}

std::vector<std::string> SplitStatements(std::string_view sql, const SqlMode& mode) {
  const bool mysql = IsMySQLKind(mode.kind);
  const bool compound = HasCompoundBlocks(mode.kind);
  const bool pg = mode.kind == "postgres";
  std::vector<std::string> out;
  std::string buf;
  std::string delimiter = ";";
  bool in_block = false;
  int depth = 0;
  bool content = false;  // buf holds more than white space and comments

  auto flush = [&] {
    std::string_view stmt = Trim(buf);
    if (content && !stmt.empty() && !OnlyComments(stmt, mode)) out.emplace_back(stmt);
    buf.clear();
    in_block = false;
    depth = 0;
    content = false;
  };

  size_t i = 0;
  while (i < sql.size()) {
    char c = sql[i];
    if (mysql && !content && (i == 0 || sql[i - 1] == '\n')) {
      auto [terminator, line_end] = DelimiterLine(sql, i);
      if (!terminator.empty()) {
        buf.clear();
        delimiter = std::move(terminator);
        i = line_end;
        continue;
      }
    }
    Run run = RunAt(sql, i, mode);
    if (run.kind != Run::kNone) {
      if (run.kind != Run::kLineComment && run.kind != Run::kBlockComment) content = true;
      buf.append(sql.substr(i, run.end - i));
      i = run.end;
      continue;
    }
    if (!IsSpace(c)) content = true;
    if (delimiter != ";") {
      if (sql.substr(i, delimiter.size()) == delimiter) {
        flush();
        i += delimiter.size();
        continue;
      }
      buf += c;
      i++;
      continue;
    }
    if (c == ';') {
      if (depth > 0 || (compound && in_block && !CompoundBlockClosed(buf, mode))) {
        buf += c;
      } else {
        flush();
      }
      i++;
      continue;
    }
    if (c == '(') depth++;
    if (c == ')' && depth > 0) depth--;
    buf += c;
    i++;
    const char last = pg ? 'C' : 'N';
    if (compound && !in_block && (c == last || c == last - 'A' + 'a') && (i >= sql.size() || !IsWordChar(sql[i]))) {
      // Only the raw text ending in the block's opening word can match; skip the full test otherwise.
      in_block = EndsWithBlockWord(buf, mode.kind) && IsCompoundBlockStart(buf, mode);
    }
  }
  flush();
  return out;
}

std::string FirstKeyword(std::string_view statement, const SqlMode& mode) {
  // ^[\s(]*([A-Za-z]+) on the stripped statement.
  std::string stripped = StripCommentsAndStrings(statement, mode);
  size_t i = 0;
  while (i < stripped.size()) {
    char c = stripped[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '(') {
      i++;
    } else {
      break;
    }
  }
  size_t start = i;
  while (i < stripped.size() && IsLetter(stripped[i])) i++;
  return ToUpper(std::string_view(stripped).substr(start, i - start));
}

bool ReturnsRows(std::string_view statement, const SqlMode& mode) {
  static const std::string_view kRowWords[] = {"SELECT",   "WITH",     "SHOW",   "DESC",   "DESCRIBE", "EXPLAIN",
                                               "PRAGMA",   "VALUES",   "TABLE",  "CALL",   "HELP",     "CHECK",
                                               "CHECKSUM", "OPTIMIZE", "REPAIR", "ANALYZE"};
  static const std::string_view kDuckWords[] = {"FROM", "PIVOT", "UNPIVOT", "SUMMARIZE"};
  std::string word = FirstKeyword(statement, mode);
  for (std::string_view w : kRowWords) {
    if (word == w) return true;
  }
  for (std::string_view w : kDuckWords) {
    if (word == w) return mode.kind == "duckdb";
  }
  // (?i)\bRETURNING\b on the stripped statement: some whole word equals RETURNING.
  bool found = false;
  std::string stripped = StripCommentsAndStrings(statement, mode);
  size_t i = 0;
  while (i < stripped.size() && !found) {
    if (IsWordChar(stripped[i])) {
      size_t start = i;
      while (i < stripped.size() && IsWordChar(stripped[i])) i++;
      found = EqualFold(std::string_view(stripped).substr(start, i - start), "RETURNING");
    } else {
      i++;
    }
  }
  return found;
}

}  // namespace brume::db
