/*
 * Cuts SQL text into tokens and uses them to tell whether a statement only reads, what
 * single-table write it makes, and which UPDATE or DELETE lacks a WHERE of its own. Tokenize comes
 * first: each token carries its offsets and parenthesis depth, and the other functions look for
 * clause words at depth 0 so that subqueries don't confuse them. Clause text is copied back out
 * through the offsets, so tokens must be used with the same string they were cut from. IsReadOnly
 * answers false for whatever it can't place, and RecognizeWrite returns either a filled record or
 * a refusal with its reason.
 */
#include "sqltext/classify.h"

#include <algorithm>
#include <optional>

#include "sqltext/sqltext.h"
#include "sqltext/sqltext_scan.h"

namespace brume::db {

using namespace scan;

// Only bare words can match. A quoted identifier or a string spelling the same letters has another
// kind, so a column named "set" is not mistaken for the keyword.
bool Token::Is(std::initializer_list<std::string_view> words) const {
  if (kind != 'w') return false;
  for (std::string_view w : words) {
    if (EqualFold(text, w)) return true;
  }
  return false;
}

namespace {

bool IsTokenSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
// Bytes from 128 up are the parts of UTF-8 letters, so a non-ASCII name stays one word instead of
// breaking into single-byte tokens.
bool IsWordByte(unsigned char c) { return IsWordChar(c) || c == '$' || c >= 128; }

}  // namespace

// Kinds are 's' string, 'i' quoted identifier, 'n' number, 'w' bare word and 'p' for the rest;
// spaces and comments give no token. Both parentheses of a pair carry the depth outside them: in
// "f(a)" the tokens f, ( and ) have depth 0 and a has depth 1.
std::vector<Token> Tokenize(std::string_view s, const SqlMode& mode) {
  const bool dollar = IsDollarKind(mode.kind);
  std::vector<Token> out;
  int depth = 0;
  size_t i = 0;
  // The end is clamped to the text before it is stored, so later code can use the offset as a
  // bound in substr.
  auto push = [&](char k, size_t start, size_t end) {
    end = std::min(end, s.size());
    out.push_back(Token{k, std::string(s.substr(start, end - start)), start, end, depth});
  };
  while (i < s.size()) {
    unsigned char c = s[i];
    // E'...' is one string token, its prefix included.
    const bool escape_string =
        dollar && (c == 'E' || c == 'e') && i + 1 < s.size() && s[i + 1] == '\'' && (i == 0 || !IsWordByte(s[i - 1]));
    // For E'a' the run is read from the quote at i + 1, while the token pushed below still starts
    // at i.
    scan::Run run = RunAt(s, escape_string ? i + 1 : i, mode);
    if (IsTokenSpace(c)) {
      i++;
    } else if (run.kind == scan::Run::kLineComment) {
      if (run.end == s.size()) break;
      i = run.end;
    } else if (run.kind == scan::Run::kBlockComment) {
      // An open block comment swallows the rest of the text, so nothing after it becomes a token.
      if (!run.terminated) break;
      i = run.end;
    } else if (run.kind == scan::Run::kString || run.kind == scan::Run::kDollar) {
      push('s', i, run.end);
      i = run.end;
    } else if (run.kind == scan::Run::kIdent) {
      push('i', i, run.end);
      i = run.end;
    } else if (dollar && c == '$') {
      // A parameter such as $1 becomes one 'p' token, so it is neither a word nor a number to
      // later checks. A lone $ still advances by one byte.
      size_t end = i + 1;
      while (end < s.size() && IsDigit(s[end])) end++;
      push('p', i, end);
      i = end;
    } else if (IsDigit(c) || (c == '.' && i + 1 < s.size() && IsDigit(s[i + 1]))) {
      size_t end = i + 1;
      // In "1.5e-3" the minus follows an e and the number goes on, giving one token; in "1-3" the
      // loop stops at the minus, giving three.
      while (end < s.size()) {
        unsigned char d = s[end];
        // An exponent's sign belongs to the number.
        if (IsWordByte(d) || d == '.' || ((d == '+' || d == '-') && (s[end - 1] == 'e' || s[end - 1] == 'E'))) {
          end++;
        } else {
          break;
        }
      }
      push('n', i, end);
      i = end;
    } else if (IsLetter(c) || c == '_' || c == '$' || c >= 128) {
      size_t end = i + 1;
      while (end < s.size() && IsWordByte(s[end])) end++;
      push('w', i, end);
      i = end;
    } else {
      if (c == '(') {
        push('p', i, i + 1);
        depth++;
      } else if (c == ')') {
        // The depth drops before the push, so this token matches its opening parenthesis. A stray
        // closing one leaves the depth at 0 rather than making it negative.
        if (depth > 0) depth--;
        push('p', i, i + 1);
      } else {
        // Operators are cut byte by byte: ">=" arrives as two tokens, '>' and '='.
        push('p', i, i + 1);
      }
      i++;
    }
  }
  return out;
}

// Returns the name a token stands for: quotes are stripped and a doubled quote becomes one, so
// "a""b" gives a"b. Call it before comparing or storing names, since Token::text keeps the quotes.
std::string UnquoteIdent(const Token& t, std::string_view kind) {
  if (t.kind == 'i' && !t.text.empty()) {
    const char quote = t.text[0];
    std::string_view body = std::string_view(t.text).substr(1);
    // An unterminated identifier has no closing quote to remove, hence the test.
    if (!body.empty() && body.back() == quote) body.remove_suffix(1);
    std::string out;
    out.reserve(body.size());
    for (size_t i = 0; i < body.size(); i++) {
      out += body[i];
      if (body[i] == quote && i + 1 < body.size() && body[i + 1] == quote) i++;
    }
    return out;
  }
  // PostgreSQL folds unquoted names to lower case, ASCII letters only.
  return kind == "postgres" ? ToLower(t.text) : t.text;
}

namespace {

using Tokens = std::vector<Token>;

// Entries must be in lower case, since IsReadOnly lowers the name before this exact comparison.
// The list is consulted only for the form with parentheses, where SQLite may take the argument as
// a value to set.
const std::string_view kReadOnlyPragmas[] = {"table_info",    "table_xinfo",       "index_list",      "index_info",
                                             "index_xinfo",   "foreign_key_list",  "database_list",   "collation_list",
                                             "function_list", "pragma_list",       "compile_options", "integrity_check",
                                             "quick_check",   "foreign_key_check", "table_list",      "module_list"};

bool IsReadOnlyPragma(std::string_view name) {
  for (std::string_view p : kReadOnlyPragmas) {
    if (name == p) return true;
  }
  return false;
}

// Index of the first such word outside all parentheses, or -1. Starting past the end is allowed
// and also gives -1.
int TopLevel(const Tokens& toks, size_t from, std::initializer_list<std::string_view> words) {
  for (size_t i = from; i < toks.size(); i++) {
    if (toks[i].depth == 0 && toks[i].Is(words)) return static_cast<int>(i);
  }
  return -1;
}

// Copies the source text from token i up to, but not including, token j, so inner spacing and
// comments survive. An empty range gives an empty string, and a j past the end is cut back.
std::string ClauseText(std::string_view statement, const Tokens& toks, size_t i, size_t j) {
  if (i >= j || i >= toks.size()) return {};
  j = std::min(j, toks.size());
  return std::string(Trim(statement.substr(toks[i].start, toks[j - 1].end - toks[i].start)));
}

// SELECT ... INTO creates a table or sets variables: an INTO at the depth of the first
// SELECT or outside it, so that "(SELECT * INTO copy FROM t)" counts as well.
bool AnyInto(const Tokens& toks, size_t first) {
  for (size_t i = first + 1; i < toks.size(); i++) {
    if (toks[i].depth <= toks[first].depth && toks[i].Is("INTO")) return true;
  }
  return false;
}

// (?i)\b(INSERT|UPDATE|DELETE|MERGE)\b: some whole word is one of these.
bool MentionsWrite(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    if (!IsWordChar(text[i])) {
      i++;
      continue;
    }
    size_t start = i;
    while (i < text.size() && IsWordChar(text[i])) i++;
    // The whole run of word characters is compared, so a column such as updated_at doesn't count
    // as UPDATE.
    std::string_view w = text.substr(start, i - start);
    if (EqualFold(w, "INSERT") || EqualFold(w, "UPDATE") || EqualFold(w, "DELETE") || EqualFold(w, "MERGE")) {
      return true;
    }
  }
  return false;
}

// Reads a table reference at token i into the record; the index after it, or none.
std::optional<size_t> ParseTarget(const Tokens& toks, size_t i, std::string_view kind, RecognizedWrite& rec,
                                  std::initializer_list<std::string_view> stops) {
  if (i >= toks.size() || !IsName(toks[i])) return std::nullopt;
  rec.table = UnquoteIdent(toks[i], kind);
  size_t j = i + 1;
  // The first name was stored as the table; a dot and a second name show it was the schema, so it
  // moves over. "s.t" ends as schema s, table t.
  if (j + 1 < toks.size() && IsPunct(toks[j], '.') && IsName(toks[j + 1])) {
    rec.schema = rec.table;
    rec.table = UnquoteIdent(toks[j + 1], kind);
    j += 2;
  }
  if (j < toks.size() && toks[j].Is("AS")) {
    j++;
    if (j < toks.size() && IsName(toks[j])) {
      rec.alias = UnquoteIdent(toks[j], kind);
      j++;
    }
  } else if (j < toks.size() && (toks[j].kind == 'i' || (toks[j].kind == 'w' && !toks[j].Is(stops)))) {
    // Without AS, a quoted name is taken as an alias, but a bare word only when it is not among
    // the caller's stops. Otherwise the SET in "UPDATE t SET a = 1" would become the alias of t.
    rec.alias = UnquoteIdent(toks[j], kind);
    j++;
  }
  return j;
}

// Cuts the statement from its end inward: RETURNING first, then the MySQL tail, and what is left
// after WHERE is the condition. For MySQL, "WHERE a = 1 ORDER BY b LIMIT 2" gives where "a = 1"
// and tail "ORDER BY b LIMIT 2". Swapping the steps would leave the tail inside the condition.
void WhereAndTail(std::string_view statement, const Tokens& toks, size_t from, std::string_view kind,
                  RecognizedWrite& rec) {
  size_t end = toks.size();
  int returning = TopLevel(toks, from, {"RETURNING"});
  if (returning >= 0) {
    rec.returning = true;
    end = static_cast<size_t>(returning);
  }
  if (IsMySQLKind(kind)) {
    for (size_t k = from; k < end; k++) {
      if (toks[k].depth != 0) continue;
      // Whichever comes first starts the tail, and the rest stays with it. ORDER needs BY after
      // it.
      if (toks[k].Is("LIMIT") || (toks[k].Is("ORDER") && k + 1 < toks.size() && toks[k + 1].Is("BY"))) {
        rec.tail = ClauseText(statement, toks, k, end);
        end = k;
        break;
      }
    }
  }
  int where = TopLevel(toks, from, {"WHERE"});
  if (where >= 0 && static_cast<size_t>(where) < end) rec.where = ClauseText(statement, toks, where + 1, end);
}

// EXPLAIN runs the statement it explains when ANALYZE is on. An option it does not know may
// be ANALYZE written another way ("analyze", U&"\0061nalyze"), so it counts as on.
bool ExplainRuns(const Tokens& toks, size_t first, size_t stop) {
  for (size_t k = first + 1; k < stop && k < toks.size(); k++) {
    const Token& t = toks[k];
    if (IsPunct(t, '(') || IsPunct(t, ')') || IsPunct(t, ',') || IsPunct(t, '=')) continue;
    if (t.Is({"ANALYZE", "ANALYSE"})) {
      // EXPLAIN (ANALYZE false): a plan only.
      const bool listed = t.depth > toks[first].depth;
      // Only inside the parenthesized list is the next word read as the value of ANALYZE; the
      // extra k++ steps over that value.
      if (listed && k + 1 < stop && (toks[k + 1].Is({"FALSE", "OFF", "NO"}) || toks[k + 1].text == "0")) {
        k++;
        continue;
      }
      return true;
    }
    // Option names and their values share this list because the loop meets "FORMAT JSON" as two
    // separate tokens.
    if (t.Is({"VERBOSE", "COSTS",     "SETTINGS",     "BUFFERS",  "WAL",        "TIMING", "SUMMARY",
              "MEMORY",  "SERIALIZE", "GENERIC_PLAN", "FORMAT",   "TEXT",       "XML",    "JSON",
              "YAML",    "TREE",      "TRADITIONAL",  "EXTENDED", "PARTITIONS", "QUERY",  "PLAN",
              "TRUE",    "FALSE",     "ON",           "OFF",      "NONE",       "BINARY"}) ||
        t.text == "0" || t.text == "1") {
      continue;
    }
    return true;
  }
  return false;
}

// The statement reads, by its first word; whatever it calls aside.
// MySQL family: INTO OUTFILE or INTO DUMPFILE writes a file on the server, at any depth and
// after any query form (VALUES, TABLE, a UNION, parentheses).
bool WritesFile(const Tokens& toks) {
  for (size_t i = 0; i + 1 < toks.size(); i++) {
    if (toks[i].Is("INTO") && toks[i + 1].Is({"OUTFILE", "DUMPFILE"})) return true;
  }
  return false;
}

// Expects the word in upper case. The file check comes first because VALUES, TABLE and SELECT can
// each end in INTO OUTFILE. WITH is not accepted here; IsReadOnly judges it separately.
bool ReadsByForm(std::string_view word, const Tokens& toks, size_t first) {
  if (WritesFile(toks)) return false;
  if (word == "DESC" || word == "SHOW" || word == "DESCRIBE" || word == "TABLE" || word == "VALUES") return true;
  return word == "SELECT" && !AnyInto(toks, first);
}

// The first word in upper case, with DuckDB's FROM-first forms read as SELECT.
std::string FirstWord(const Token& t, std::string_view kind) {
  std::string word = ToUpper(t.text);
  if (kind == "duckdb" && (word == "FROM" || word == "PIVOT" || word == "UNPIVOT" || word == "SUMMARIZE")) {
    return "SELECT";
  }
  return word;
}

// op is empty when RecognizeWrite refuses before handing the statement to the insert, update or
// delete parser.
RecognizedWrite Refused(std::string op, std::string reason, bool returning = false) {
  RecognizedWrite rec;
  rec.op = std::move(op);
  rec.reason = std::move(reason);
  rec.returning = returning;
  return rec;
}

// Expects UPDATE at token 0. It locates SET first, then requires the table reference to end
// exactly there, so unfamiliar syntax in between leads to a refusal instead of a wrong table.
RecognizedWrite RecognizeUpdate(std::string_view statement, const Tokens& toks, std::string_view kind) {
  const std::string op = "update";
  size_t i = 1;
  while (i < toks.size() && toks[i].Is({"LOW_PRIORITY", "IGNORE", "ONLY"})) i++;
  if (kind == "sqlite" && i < toks.size() && toks[i].Is("OR")) {
    return Refused(op, "UPDATE OR … can't be previewed");
  }
  int set = TopLevel(toks, i, {"SET"});
  if (set < 0) return Refused(op, "This UPDATE couldn't be understood");
  // Only the part before SET is searched, since commas after it merely separate assignments.
  for (size_t k = i; k < static_cast<size_t>(set); k++) {
    if (toks[k].depth == 0 && (IsPunct(toks[k], ',') || toks[k].Is("JOIN"))) {
      return Refused(op, "Multi-table UPDATE can't be previewed or undone");
    }
  }
  RecognizedWrite rec;
  rec.op = op;
  std::optional<size_t> after = ParseTarget(toks, i, kind, rec, {"SET"});
  // In "UPDATE t x SET a = 1" SET is token 3, and ParseTarget returns 3 after reading t and its
  // alias x. Any leftover token makes the two differ.
  if (!after || *after != static_cast<size_t>(set)) return Refused(op, "This UPDATE couldn't be understood");
  // The search stays at depth 0, so a subquery such as SET a = (SELECT b FROM u) is still
  // accepted.
  if (TopLevel(toks, set + 1, {"FROM"}) >= 0) return Refused(op, "UPDATE … FROM can't be previewed or undone");
  WhereAndTail(statement, toks, set, kind, rec);
  rec.ok = true;
  return rec;
}

RecognizedWrite RecognizeDelete(std::string_view statement, const Tokens& toks, std::string_view kind) {
  const std::string op = "delete";
  size_t i = 1;
  while (i < toks.size() && toks[i].Is({"LOW_PRIORITY", "QUICK", "IGNORE"})) i++;
  // MySQL's "DELETE t FROM t JOIN u" names its targets before FROM, so a missing FROM here is
  // taken as the multi-table form.
  if (i >= toks.size() || !toks[i].Is("FROM")) return Refused(op, "Multi-table DELETE can't be previewed or undone");
  i++;
  if (i < toks.size() && toks[i].Is("ONLY")) i++;
  RecognizedWrite rec;
  rec.op = op;
  std::optional<size_t> after =
      ParseTarget(toks, i, kind, rec, {"WHERE", "USING", "RETURNING", "ORDER", "LIMIT", "JOIN"});
  if (!after) return Refused(op, "This DELETE couldn't be understood");
  size_t j = *after;
  // A comma counts only directly after the target, while USING and JOIN are sought through the
  // rest at depth 0. A join inside a WHERE subquery therefore doesn't cause a refusal.
  if ((j < toks.size() && (IsPunct(toks[j], ',') || toks[j].Is({"USING", "JOIN"}))) ||
      TopLevel(toks, j, {"USING", "JOIN"}) >= 0) {
    return Refused(op, "Multi-table DELETE can't be previewed or undone");
  }
  WhereAndTail(statement, toks, j, kind, rec);
  rec.ok = true;
  return rec;
}

// INSERT, and REPLACE where the engine has it (`replace`: the statement starts with REPLACE).
RecognizedWrite RecognizeInsert(std::string_view statement, const Tokens& toks, std::string_view kind, bool replace) {
  const std::string op = "insert";
  std::string upsert = replace ? "REPLACE" : "";
  size_t i = 1;
  // INSERT OR REPLACE is treated like REPLACE, and the index moves to 3, past all three words. The
  // other OR actions are refused.
  if ((kind == "sqlite" || kind == "duckdb") && !replace && toks.size() > 1 && toks[1].Is("OR")) {
    if (toks.size() < 3 || !toks[2].Is("REPLACE")) return Refused(op, "INSERT OR … can't be previewed or undone");
    upsert = "REPLACE";
    i = 3;
  }
  while (i < toks.size() && toks[i].Is({"LOW_PRIORITY", "DELAYED", "HIGH_PRIORITY"})) i++;
  if (i < toks.size() && toks[i].Is("IGNORE")) return Refused(op, "INSERT IGNORE can't be previewed or undone");
  if (i < toks.size() && toks[i].Is("INTO")) i++;
  // MySQL kinds pass with DUPLICATE, which is recorded as the upsert just below; for other kinds
  // it is refused here.
  if (TopLevel(toks, i, {"CONFLICT"}) >= 0 || (!IsMySQLKind(kind) && TopLevel(toks, i, {"DUPLICATE"}) >= 0)) {
    return Refused(op, "Upserts (ON CONFLICT / ON DUPLICATE KEY) can't be previewed or undone");
  }
  if (TopLevel(toks, i, {"DUPLICATE"}) >= 0) upsert = "ON DUPLICATE KEY UPDATE";
  if (TopLevel(toks, i, {"RETURNING"}) >= 0) {
    return Refused(op, "INSERT … RETURNING can't be previewed or undone", true);
  }
  RecognizedWrite rec;
  rec.op = op;
  std::optional<size_t> after =
      ParseTarget(toks, i, kind, rec, {"VALUES", "VALUE", "SELECT", "DEFAULT", "SET", "WITH", "TABLE", "PARTITION"});
  if (!after) return Refused(op, "This INSERT couldn't be understood");
  size_t j = *after;
  // A parenthesis after the table may open a column list or a query, as in "INSERT INTO t (SELECT
  // 1)". The word behind it decides.
  if (j + 1 < toks.size() && IsPunct(toks[j], '(') && IsName(toks[j + 1]) &&
      !toks[j + 1].Is({"SELECT", "WITH", "VALUES"})) {
    const int depth = toks[j].depth;
    size_t k = j + 1;
    for (; k < toks.size(); k++) {
      // Both parentheses of a pair have the same depth, so this finds the matching one.
      if (IsPunct(toks[k], ')') && toks[k].depth == depth) break;
      if (IsName(toks[k])) rec.columns.push_back(UnquoteIdent(toks[k], kind));
    }
    // If the list is never closed, j ends past the last token; the bounds check below then skips
    // the values.
    j = k + 1;
  }
  // values stays empty when there is no VALUES or when some value is not a plain literal. The
  // insert is still recognized, so callers must not read an empty list as "no rows".
  if (j < toks.size() && toks[j].Is({"VALUES", "VALUE"})) rec.values = LiteralTuples(statement, toks, j + 1);
  rec.upsert = std::move(upsert);
  rec.ok = true;
  return rec;
}

}  // namespace

// Judges the tokens from `from` up to, but not including, `to`. A signed number needs the
// two-token case, because Tokenize cuts -5 into a minus and 5.
bool IsLiteral(const std::vector<Token>& toks, size_t from, size_t to) {
  if (to == from + 1) {
    const Token& t = toks[from];
    return t.kind == 's' || t.kind == 'n' || t.Is({"NULL", "TRUE", "FALSE"});
  }
  if (to == from + 2) {
    return (IsPunct(toks[from], '-') || IsPunct(toks[from], '+')) && toks[from + 1].kind == 'n';
  }
  return false;
}

// Reads the rows after VALUES as source text, quotes kept: "(1, -2), ('a', NULL)" gives {1, -2}
// and {'a', NULL}. It is all or nothing: one expression, empty slot or open parenthesis empties
// the whole result, so a caller never gets part of the rows.
std::vector<std::vector<std::string>> LiteralTuples(std::string_view statement, const std::vector<Token>& toks,
                                                    size_t from) {
  std::vector<std::vector<std::string>> tuples;
  size_t k = from;
  while (true) {
    // This also runs after a comma between rows, so a trailing comma gives an empty result.
    if (k >= toks.size() || !IsPunct(toks[k], '(') || toks[k].depth != 0) return {};
    size_t close = k + 1;
    while (close < toks.size() && !(IsPunct(toks[close], ')') && toks[close].depth == 0)) close++;
    if (close >= toks.size()) return {};
    std::vector<std::string> tuple;
    size_t start = k + 1;
    // The loop includes the closing parenthesis, which ends the last value just as a comma ends
    // the others. Only commas at depth 1 separate values.
    for (size_t v = k + 1; v <= close; v++) {
      if (v < close && !(IsPunct(toks[v], ',') && toks[v].depth == 1)) continue;
      if (v == start || !IsLiteral(toks, start, v)) return {};
      tuple.emplace_back(Trim(statement.substr(toks[start].start, toks[v - 1].end - toks[start].start)));
      start = v + 1;
    }
    tuples.push_back(std::move(tuple));
    k = close + 1;
    if (k >= toks.size()) break;
    // Anything but a comma after a row, such as an ON clause, discards the rows already read.
    if (!(IsPunct(toks[k], ',') && toks[k].depth == 0)) return {};
    k++;
  }
  return tuples;
}

// The result is an exact suffix of the statement, from the first token after the options.
// IsReadOnly relies on that to work out where it starts from the two lengths, so don't trim or
// rewrite it.
std::string ExplainedStatement(std::string_view statement, const std::vector<Token>& toks, size_t first) {
  if (first >= toks.size()) return {};
  const Token& head = toks[first];
  // A leading ANALYZE counts only when a statement or FORMAT follows; "ANALYZE t" explains nothing
  // and gives an empty result.
  bool ok = head.Is({"EXPLAIN", "DESC", "DESCRIBE"}) ||
            (head.Is({"ANALYZE", "ANALYSE"}) && first + 1 < toks.size() &&
             toks[first + 1].Is({"FORMAT", "SELECT", "WITH", "UPDATE", "DELETE", "INSERT", "REPLACE"}));
  if (!ok) return {};
  size_t j = first + 1;
  if (j < toks.size() && IsPunct(toks[j], '(')) {
    size_t k = j + 1;
    while (k < toks.size() && !(IsPunct(toks[k], ')') && toks[k].depth == 0)) k++;
    // With no closing parenthesis k is the token count, so j lands past the end and the result is
    // empty.
    j = k + 1;
  }
  while (j < toks.size() && (toks[j].Is({"ANALYZE", "ANALYSE", "VERBOSE", "EXTENDED", "PARTITIONS", "QUERY", "PLAN",
                                         "FORMAT", "JSON", "TREE", "TRADITIONAL", "TEXT"}) ||
                             IsPunct(toks[j], '='))) {
    j++;
  }
  if (j >= toks.size()) return {};
  return std::string(statement.substr(toks[j].start));
}

// The statement reaches nothing that may write: no unproven call, no view calling one.
bool CallsNothingUnproven(const Tokens& toks, const SqlMode& mode) {
  return UnprovenCall(toks, mode).empty() && CallingView(toks, mode).empty();
}

bool IsReadOnly(std::string_view statement, const SqlMode& mode) {
  const std::string_view kind = mode.kind;
  // EXPLAIN ANALYZE and ANALYZE <statement> judge the statement they run: a loop rather than
  // recursion, so a long chain of them cannot exhaust the stack.
  std::string current(statement);
  while (true) {
    // Runs again for every explained statement, since current is replaced on each pass.
    if (UnclearText(current, mode)) return false;
    Tokens toks = Tokenize(current, mode);
    size_t i = 0;
    while (i < toks.size() && IsPunct(toks[i], '(')) i++;
    // Text with no tokens, or only opening parentheses, is not called read-only.
    if (i >= toks.size() || toks[i].kind != 'w') return false;
    std::string word = FirstWord(toks[i], kind);
    // MySQL's DESC and DESCRIBE of a statement are EXPLAIN, ANALYZE included.
    if (IsMySQLKind(kind) && (word == "DESC" || word == "DESCRIBE") && i + 1 < toks.size() &&
        toks[i + 1].Is({"ANALYZE", "ANALYSE", "FORMAT", "EXTENDED", "PARTITIONS", "SELECT", "WITH", "UPDATE", "DELETE",
                        "INSERT", "REPLACE"})) {
      // This must happen before ReadsByForm, which accepts DESC as a read: "DESC ANALYZE DELETE
      // FROM t" would otherwise pass. A plain "DESC t" keeps its word.
      word = "EXPLAIN";
    }
    if (ReadsByForm(word, toks, i)) return CallsNothingUnproven(toks, mode);
    if (word == "WITH") {
      // A write can sit inside a parenthesized WITH query, so the whole text is searched, not just
      // depth 0. Strings and comments are stripped first so that the literal 'delete' doesn't
      // count.
      if (MentionsWrite(StripCommentsAndStrings(current, mode))) return false;
      return !AnyInto(toks, i) && CallsNothingUnproven(toks, mode);
    }
    if (word == "PRAGMA") {
      if (kind != "sqlite") return false;
      for (size_t k = i + 1; k < toks.size(); k++) {
        if (IsPunct(toks[k], '=')) return false;
      }
      std::string name;
      // Keeps the last name not followed by a dot. For "main.table_info(t)" main is skipped, and
      // table_info is the name looked up at the parenthesis.
      for (size_t k = i + 1; k < toks.size(); k++) {
        if (IsPunct(toks[k], '(')) return IsReadOnlyPragma(name);
        if (IsName(toks[k]) && !(k + 1 < toks.size() && IsPunct(toks[k + 1], '.'))) {
          name = ToLower(UnquoteIdent(toks[k], kind));
        }
      }
      return true;
    }
    if (word == "EXPLAIN") {
      std::string explained = ExplainedStatement(current, toks, i);
      // Finds the first token of the explained statement. "EXPLAIN ANALYZE SELECT 1" has 24 bytes
      // and "SELECT 1" has 8, so it starts at offset 16; the tokens start at 0, 8 and 16, which
      // gives stop = 2.
      size_t stop = i + 1;
      while (stop < toks.size() && toks[stop].start < current.size() - explained.size()) stop++;
      if (explained.empty()) stop = toks.size();
      // A PostgreSQL plan evaluates immutable and stable functions of constants: a plan alone
      // may run a function of the user's own.
      if (!ExplainRuns(toks, i, stop)) {
        return kind != "postgres" || explained.empty() || CallsNothingUnproven(Tokenize(explained, mode), mode);
      }
      if (explained.empty()) return false;
      // The new text leaves out at least the EXPLAIN word, so each pass is shorter and the loop
      // must end.
      current = std::move(explained);
      continue;
    }
    if (word == "ANALYZE" || word == "ANALYSE") {
      std::string explained = ExplainedStatement(current, toks, i);
      // Without a statement to run, this is the command that gathers table statistics, which is
      // not a read.
      if (explained.empty()) return false;
      current = std::move(explained);
      continue;
    }
    return false;
  }
}

// True at the first statement IsReadOnly can't show to be a read, so an unfamiliar statement
// counts as a write.
bool HasWrites(std::string_view script, const SqlMode& mode) {
  for (const std::string& stmt : SplitStatements(script, mode)) {
    if (!IsReadOnly(stmt, mode)) return true;
  }
  return false;
}

// Picks a parser by the first word. Check ok before using the other fields: a refusal carries the
// reason to show the user.
RecognizedWrite RecognizeWrite(std::string_view statement, const SqlMode& mode) {
  const std::string_view kind = mode.kind;
  Tokens toks = Tokenize(statement, mode);
  // The parsers take token 0 as the verb and start at token 1, so a statement opening with a
  // parenthesis is refused here.
  if (toks.empty() || toks[0].kind != 'w') return Refused("", "This statement can't be previewed");
  std::string word = ToUpper(toks[0].text);
  if (word == "BEGIN" || word == "START" || word == "COMMIT" || word == "END" || word == "ROLLBACK" ||
      word == "SAVEPOINT" || word == "RELEASE") {
    return Refused("", "Transaction control can't be used in a reviewed change");
  }
  if (word == "WITH") return Refused("", "Statements that start with WITH can't be previewed");
  const bool replace = word == "REPLACE" && (IsMySQLKind(kind) || kind == "sqlite" || kind == "duckdb");
  if (word == "REPLACE" && !replace) return Refused("", "REPLACE can't be previewed or undone");
  RecognizedWrite rec;
  if (word == "INSERT" || replace) {
    rec = RecognizeInsert(statement, toks, kind, replace);
  } else if (word == "UPDATE") {
    rec = RecognizeUpdate(statement, toks, kind);
  } else if (word == "DELETE") {
    rec = RecognizeDelete(statement, toks, kind);
  } else {
    // The statement is refused whatever this says; reads only decides whether the reason can name
    // a function or view that may change data.
    const bool reads = ReadsByForm(FirstWord(toks[0], kind), toks, 0);
    if (std::string call = reads ? UnprovenCall(toks, mode) : ""; !call.empty()) {
      return Refused("", CallLabel(call) + " may change data, so this statement can't be previewed or undone");
    }
    if (std::string view = reads ? CallingView(toks, mode) : ""; !view.empty()) {
      return Refused("",
                     view + " calls functions that may change data, so this statement can't be previewed or undone");
    }
    return Refused("", word + " can't be previewed or undone");
  }
  // Set on whatever the three parsers return, their refusals included; the early returns above
  // don't set it.
  rec.mode = mode;
  return rec;
}

// Lists the assigned columns in source order, keeping duplicates. Returns an empty list when token
// 0 is not UPDATE or there is no top-level SET.
std::vector<std::string> UpdatedColumns(std::string_view statement, const SqlMode& mode) {
  Tokens toks = Tokenize(statement, mode);
  int set = TopLevel(toks, 1, {"SET"});
  if (toks.empty() || !toks[0].Is("UPDATE") || set < 0) return {};
  std::vector<std::string> out;
  // A name directly before '=' is a target: "SET a = 1, t.b = a + 2" gives a and b, since t is
  // followed by a dot and the second a by a plus. A name that itself follows '=' is a value, so "a
  // = b = c" gives only a.
  for (size_t k = static_cast<size_t>(set) + 1; k + 1 < toks.size(); k++) {
    if (toks[k].depth != 0) continue;
    // Stopping here keeps comparisons such as "WHERE id = 1" from being listed as columns.
    if (toks[k].Is({"WHERE", "ORDER", "LIMIT", "RETURNING", "FROM"})) break;
    // name = ..., or alias.name = ...
    if (IsName(toks[k]) && IsPunct(toks[k + 1], '=') && !(k > 0 && IsPunct(toks[k - 1], '='))) {
      out.push_back(UnquoteIdent(toks[k], mode.kind));
    }
  }
  return out;
}

// More lenient than RecognizeWrite: forms refused there, such as a multi-table UPDATE, are still
// reported here when no top-level WHERE limits them.
std::vector<FullTableWrite> FullTableWrites(std::string_view script, const SqlMode& mode) {
  const std::string_view kind = mode.kind;
  std::vector<FullTableWrite> out;
  for (const std::string& stmt : SplitStatements(script, mode)) {
    Tokens toks = Tokenize(stmt, mode);
    if (toks.empty()) continue;
    RecognizedWrite rec;
    std::string op;
    size_t i = 1;
    std::optional<size_t> found;
    if (toks[0].Is("UPDATE")) {
      op = "update";
      while (i < toks.size()) {
        if (toks[i].Is({"LOW_PRIORITY", "IGNORE", "ONLY"})) {
          i++;
        } else if (toks[i].Is("OR")) {
          // Skips OR together with the action after it, as in "UPDATE OR IGNORE t".
          i += 2;
        } else {
          break;
        }
      }
      found = ParseTarget(toks, i, kind, rec, {"SET"});
    } else if (toks[0].Is("DELETE")) {
      op = "delete";
      while (i < toks.size() && toks[i].Is({"LOW_PRIORITY", "QUICK", "IGNORE"})) i++;
      // FROM is optional here, unlike in RecognizeDelete, so MySQL's "DELETE t FROM t" is still
      // examined.
      if (i < toks.size() && toks[i].Is("FROM")) i++;
      if (i < toks.size() && toks[i].Is("ONLY")) i++;
      found = ParseTarget(toks, i, kind, rec, {"WHERE", "USING", "RETURNING", "ORDER", "LIMIT", "JOIN"});
    } else {
      continue;
    }
    // A WHERE inside a subquery doesn't limit the rows written, so "UPDATE t SET a = (SELECT b
    // FROM u WHERE c = 1)" is reported. If the target can't be read, the entry is still added with
    // an empty table name.
    if (TopLevel(toks, 1, {"WHERE"}) < 0) {
      out.push_back(FullTableWrite{op, found ? rec.table : std::string(), std::string(Trim(stmt))});
    }
  }
  return out;
}

}  // namespace brume::db
