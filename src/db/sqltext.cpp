/*
 * Splits SQL text into statements and classifies them by scanning characters and words, without a
 * parser. SplitStatements copies quoted runs and comments whole and cuts at the remaining
 * semicolons, except inside a trigger or routine body. Whether a body has begun or ended, and
 * whether a statement returns rows, is decided on a stripped copy in which comments and literals
 * can't be mistaken for keywords. The stripper and the splitter recognise quotes, comments and
 * dollar markers through the same helpers, so a rule changed in one must hold in the other. No
 * state is kept between calls; the kind of database selects the rules.
 */
#include "db/sqltext.h"

#include "db/sqltext_scan.h"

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

// The result is a view into text and is valid only as long as that is. Text of nothing but white
// space gives an empty view.
std::string_view Trim(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsSpace(text[begin])) begin++;
  while (end > begin && IsSpace(text[end - 1])) end--;
  return text.substr(begin, end - begin);
}

// text[at] must be the opening quote. Returns the position after the closing one, or the text's
// end when the run is never closed. A doubled quote stays inside: for 'it''s' from 0 the result is
// 7.
size_t QuotedRunEnd(std::string_view text, size_t at, bool mysql) {
  const char quote = text[at];
  const bool escapes = mysql && quote != '`';
  size_t i = at + 1;
  while (i < text.size()) {
    char c = text[i];
    if (escapes && c == '\\') {
      // A backslash as the last character moves i beyond the end. The loop then stops and the
      // text's size is returned, never i.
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
  return text.size();
}

// ^\$[A-Za-z_][A-Za-z0-9_]*\$|^\$\$
std::string_view DollarMarker(std::string_view text, size_t at) {
  // Returns the whole marker, "$$" or "$fn$", which callers then search for to find the end of the
  // body. A parameter such as "$1" gives an empty view, since a tag can't start with a digit.
  if (at >= text.size() || text[at] != '$' || at + 1 >= text.size()) return {};
  unsigned char next = text[at + 1];
  if (next == '$') return text.substr(at, 2);
  if (!IsLetter(next) && next != '_') return {};
  size_t i = at + 2;
  while (i < text.size() && IsWordChar(text[i])) i++;
  if (i < text.size() && text[i] == '$') return text.substr(at, i + 1 - at);
  return {};
}

}  // namespace scan

namespace {

using namespace scan;

// i must be inside the text. "#" starts a comment for the MySQL kinds only; elsewhere it can be
// part of an operator.
bool IsLineComment(std::string_view sql, size_t i, bool mysql) {
  return (sql[i] == '-' && i + 1 < sql.size() && sql[i + 1] == '-') || (mysql && sql[i] == '#');
}

bool IsBlockComment(std::string_view sql, size_t i) {
  return sql[i] == '/' && i + 1 < sql.size() && sql[i + 1] == '*';
}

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

// A cheap necessary condition of the block-start pattern: the text ends in the word BEGIN.
bool EndsWithBeginWord(std::string_view text) {
  // The character before the word is tested too, so "xBEGIN" does not count.
  if (text.size() < 5 || !EqualFold(text.substr(text.size() - 5), "BEGIN")) return false;
  return text.size() == 5 || !IsWordChar(text[text.size() - 6]);
}

}  // namespace

// Each literal becomes '' between spaces: its content can't look like a keyword, its neighbours
// stay apart, and the statement does not seem empty. Unclosed comments and dollar bodies drop the
// rest of the text.
std::string stripCommentsAndStrings(std::string_view sql, std::string_view kind) {
  const bool mysql = IsMySQLKind(kind);
  const bool dollar = IsDollarKind(kind);
  std::string out;
  out.reserve(sql.size());
  size_t i = 0;
  while (i < sql.size()) {
    char c = sql[i];
    if (c == '\'') {
      out += " '' ";
      i = QuotedRunEnd(sql, i, mysql);
      continue;
    }
    if (c == '"' || c == '`') {
      size_t end = QuotedRunEnd(sql, i, mysql);
      // Quoted names are kept whole, so a "--" within one does not start a comment.
      out.append(sql.substr(i, end - i));
      i = end;
      continue;
    }
    if (IsLineComment(sql, i, mysql)) {
      size_t nl = sql.find('\n', i);
      if (nl == std::string_view::npos) return out;
      out += ' ';
      // Continues at the line break itself, which is then copied like other text.
      i = nl;
      continue;
    }
    if (IsBlockComment(sql, i)) {
      size_t close = sql.find("*/", i + 2);
      if (close == std::string_view::npos) return out;
      out += ' ';
      i = close + 2;
      continue;
    }
    if (dollar && c == '$') {
      std::string_view marker = DollarMarker(sql, i);
      if (!marker.empty()) {
        size_t close = sql.find(marker, i + marker.size());
        if (close == std::string_view::npos) return out;
        out += " '' ";
        i = close + marker.size();
        continue;
      }
    }
    out += c;
    i++;
  }
  return out;
}

// A lone literal is not a comment: it leaves '' behind.
bool onlyComments(std::string_view sql, std::string_view kind) {
  return Trim(stripCommentsAndStrings(sql, kind)).empty();
}

// (?is)\bCREATE\b.*\b(?:TRIGGER|PROCEDURE|FUNCTION|EVENT)\b.*\bBEGIN$ on the stripped text:
// a CREATE word, a later TRIGGER/PROCEDURE/FUNCTION/EVENT word, and the word BEGIN last.
bool isCompoundBlockStart(std::string_view text, std::string_view kind) {
  std::string stripped = stripCommentsAndStrings(text, kind);
  if (!EndsWithBeginWord(stripped)) return false;
  // The scan stops before the final BEGIN, so that word can't serve as one of the two words looked
  // for.
  const size_t begin_at = stripped.size() - 5;
  bool saw_create = false;
  bool found = false;
  size_t i = 0;
  while (i < begin_at && !found) {
    if (IsWordChar(stripped[i])) {
      size_t start = i;
      while (i < stripped.size() && IsWordChar(stripped[i])) i++;
      std::string_view word = std::string_view(stripped).substr(start, i - start);
      // The object word counts only after CREATE: "CREATE TRIGGER t AFTER INSERT ON a BEGIN"
      // matches, while a bare "BEGIN" that opens a transaction does not.
      if (!saw_create) {
        saw_create = EqualFold(word, "CREATE");
      } else if (i <= begin_at && (EqualFold(word, "TRIGGER") || EqualFold(word, "PROCEDURE") ||
                                   EqualFold(word, "FUNCTION") || EqualFold(word, "EVENT"))) {
        found = true;
      }
    } else {
      i++;
    }
  }
  return found;
}

// Counts open blocks from the first BEGIN on. In "BEGIN SELECT CASE WHEN a THEN 1 END; END" the
// depth goes 1, 2, 1, 0, so the block is closed.
bool compoundBlockClosed(std::string_view text, std::string_view kind) {
  struct Word {
    std::string upper;
    size_t start;
    size_t end;
  };
  std::string stripped = stripCommentsAndStrings(text, kind);
  std::vector<Word> words;
  ForEachWord(stripped, [&](std::string_view w, size_t start, size_t end) { words.push_back({ToUpper(w), start, end}); });
  // END IF, END LOOP, END WHILE, END REPEAT and END CASE are one clause only when nothing
  // but white space separates the two words: "END; IF ..." closes a block and opens an IF.
  auto adjacent = [&](size_t first) {
    // words[first + 1] must exist; both callers make sure of that.
    for (size_t i = words[first].end; i < words[first + 1].start; i++) {
      if (!IsSpace(stripped[i])) return false;
    }
    return true;
  };
  bool seen_begin = false;
  int depth = 0;
  for (size_t i = 0; i < words.size(); i++) {
    const std::string& w = words[i].upper;
    // Words in the header, such as a CASE in a trigger's WHEN condition, must not change the
    // depth.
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
      // The CASE of "END CASE" opens nothing, as its END has already lowered the depth. words[i -
      // 1] exists because a BEGIN came earlier.
      if (!(words[i - 1].upper == "END" && adjacent(i - 1))) depth++;
    } else if (w == "END") {
      bool closes_clause = false;
      if (i + 1 < words.size() && adjacent(i)) {
        const std::string& next = words[i + 1].upper;
        // IF and the loop words never raise the depth, so their END must not lower it. CASE is
        // missing here because it does raise it.
        closes_clause = next == "IF" || next == "LOOP" || next == "WHILE" || next == "REPEAT";
      }
      if (!closes_clause) depth--;
    }
  }
  return seen_begin && depth <= 0;
}

// Returns the statements trimmed and without their closing semicolon. Comments inside a statement
// are kept, since only the tests work on stripped text.
std::vector<std::string> SplitStatements(std::string_view sql, std::string_view kind) {
  const bool mysql = IsMySQLKind(kind);
  const bool dollar = IsDollarKind(kind);
  const bool compound = IsCompoundKind(kind);
  std::vector<std::string> out;
  std::string buf;
  bool in_block = false;

  // stmt is a view into buf, so it is copied out before buf is cleared. Pieces that are empty or
  // hold only comments are dropped, so ";;" gives no statement.
  auto flush = [&] {
    std::string_view stmt = Trim(buf);
    if (!stmt.empty() && !onlyComments(stmt, kind)) out.emplace_back(stmt);
    buf.clear();
    in_block = false;
  };

  size_t i = 0;
  while (i < sql.size()) {
    char c = sql[i];
    // end stays at i unless a quoted run, comment or dollar body starts here. A "$" without a
    // marker is therefore handled as an ordinary character.
    size_t end = i;
    if (c == '\'' || c == '"' || c == '`') {
      end = QuotedRunEnd(sql, i, mysql);
    } else if (IsLineComment(sql, i, mysql)) {
      end = sql.find('\n', i);
      if (end == std::string_view::npos) end = sql.size();
    } else if (IsBlockComment(sql, i)) {
      end = sql.find("*/", i + 2);
      end = end == std::string_view::npos ? sql.size() : end + 2;
    } else if (dollar && c == '$') {
      std::string_view marker = DollarMarker(sql, i);
      if (!marker.empty()) {
        end = sql.find(marker, i + marker.size());
        end = end == std::string_view::npos ? sql.size() : end + marker.size();
      }
    }
    if (end > i) {
      buf.append(sql.substr(i, end - i));
      i = end;
      continue;
    }
    if (c == ';') {
      // buf does not hold this semicolon yet. In "CREATE TRIGGER ... BEGIN DELETE FROM a; END;"
      // the first one finds depth 1 and is kept, the second finds depth 0 and ends the statement.
      if (!compound || !in_block || compoundBlockClosed(buf, kind)) {
        flush();
      } else {
        buf += c;
      }
      i++;
      continue;
    }
    buf += c;
    i++;
    // BEGIN can only be complete after an N that no word character follows. This keeps the costly
    // strip of the whole buffer from running at each character.
    if (compound && !in_block && (c == 'N' || c == 'n') && (i >= sql.size() || !IsWordChar(sql[i]))) {
      // Only the raw text ending in the word BEGIN can match; skip the full test otherwise.
      in_block = EndsWithBeginWord(buf) && isCompoundBlockStart(buf, kind);
    }
  }
  // The last statement needs no semicolon, and an unclosed block comes out as one piece.
  flush();
  return out;
}

// Opening brackets are skipped, so "(select 1)" gives "SELECT". The result is empty when something
// other than a letter comes first.
std::string firstKeyword(std::string_view statement, std::string_view kind) {
  // ^[\s(]*([A-Za-z]+) on the stripped statement.
  std::string stripped = stripCommentsAndStrings(statement, kind);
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

// Decides by the first word alone where it can, so every statement that starts with WITH counts as
// returning rows. Other statements, such as INSERT, count only if they contain RETURNING.
bool returnsRows(std::string_view statement, std::string_view kind) {
  static const std::string_view kRowWords[] = {"SELECT", "WITH",  "SHOW",     "DESC",     "DESCRIBE", "EXPLAIN",
                                               "PRAGMA", "VALUES", "TABLE",   "CALL",     "HELP",     "CHECK",
                                               "CHECKSUM", "OPTIMIZE", "REPAIR", "ANALYZE"};
  static const std::string_view kDuckWords[] = {"FROM", "PIVOT", "UNPIVOT", "SUMMARIZE"};
  std::string word = firstKeyword(statement, kind);
  for (std::string_view w : kRowWords) {
    if (word == w) return true;
  }
  for (std::string_view w : kDuckWords) {
    // These words settle the answer at once: "FROM t" returns rows in DuckDB and is false for
    // other kinds.
    if (word == w) return kind == "duckdb";
  }
  // (?i)\bRETURNING\b on the stripped statement: some whole word equals RETURNING.
  bool found = false;
  std::string stripped = stripCommentsAndStrings(statement, kind);
  size_t i = 0;
  while (i < stripped.size() && !found) {
    if (IsWordChar(stripped[i])) {
      size_t start = i;
      while (i < stripped.size() && IsWordChar(stripped[i])) i++;
      // Whole words are compared, so a column named returning_id does not match, and the text of a
      // literal has been stripped before.
      found = EqualFold(std::string_view(stripped).substr(start, i - start), "RETURNING");
    } else {
      i++;
    }
  }
  return found;
}

}  // namespace brume::db
