// Telling reads from writes in SQL text, and recognising the single-table INSERT, UPDATE
// and DELETE statements whose rows can be captured. Text only, with a small tokenizer that
// knows each kind's quoting. Free of Result so that the fuzz targets build with clang.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "sqltext/sqltext.h"

namespace brume::db {

struct Token {
  // 'w' word, 'i' quoted identifier, 's' string (also a dollar-quoted body), 'n' number,
  // 'p' punctuation or a "$n" parameter.
  char kind = 'p';
  std::string text;  // exact source text, quotes included
  size_t start = 0;  // byte offsets in the statement
  size_t end = 0;
  // "(" carries the depth outside it, ")" the depth after it closes.
  int depth = 0;

  // A word equal to one of the words, ignoring case.
  bool Is(std::initializer_list<std::string_view> words) const;
  bool Is(std::string_view word) const { return Is({word}); }
};

inline bool IsPunct(const Token& t, char c) { return t.kind == 'p' && t.text.size() == 1 && t.text[0] == c; }
inline bool IsName(const Token& t) { return t.kind == 'w' || t.kind == 'i'; }

std::vector<Token> Tokenize(std::string_view statement, const SqlMode& mode);

// A quoted identifier without its quotes (doubled quotes made single); an unquoted word
// lower-cased for postgres and kept as written otherwise.
std::string UnquoteIdent(const Token& t, std::string_view kind);

// When any doubt remains about how the statement reads (unterminated quoting, executable
// comments, unbalanced parentheses), it is not read-only.
bool IsReadOnly(std::string_view statement, const SqlMode& mode);
// Some statement of the script is not read-only.
bool HasWrites(std::string_view script, const SqlMode& mode);

// The first function the statement calls that is not known to leave data alone (a user's
// function, a built-in's name that the catalogue also has outside pg_catalog, or one of those
// below), lower-cased, or empty text. SQLite and DuckDB have no functions of the user's own,
// so there only the functions below count.
std::string UnprovenCall(std::string_view statement, const SqlMode& mode);
std::string UnprovenCall(const std::vector<Token>& tokens, const SqlMode& mode);
// The first name of the statement, lower-cased, that the catalogue lists as a view calling
// functions of the user's own where they can write elsewhere, or empty text.
std::string CallingView(const std::vector<Token>& tokens, const SqlMode& mode);
// The first function the statement calls whose effect a rollback does not undo or that acts
// in another session (dblink, replication slots, large objects, other backends, sequences,
// session locks, set_config of the session), or empty text. Running such a statement for a
// preview would leave its effect behind.
std::string OutsideTransactionCall(std::string_view statement, const SqlMode& mode);
std::string OutsideTransactionCall(const std::vector<Token>& tokens, std::string_view kind);
// A call as those two name it, for a sentence: "wipe()", "NEXT VALUE FOR".
std::string CallLabel(std::string_view call);
// What may make the statement write, for a sentence: its first unproven call ("wipe()"), else
// a view the catalogue lists as calling one, else empty text.
std::string UnprovenLabel(const std::vector<Token>& tokens, const SqlMode& mode);

struct RecognizedWrite {
  std::string op;  // "insert", "update" or "delete"; also set when refused
  std::string schema;
  std::string table;  // unquoted
  std::string alias;
  std::string where;                             // top-level WHERE condition without the keyword, trimmed
  std::string tail;                              // mysql/mariadb: ORDER BY / LIMIT of an UPDATE or DELETE
  std::vector<std::string> columns;              // INSERT column list, unquoted
  std::vector<std::vector<std::string>> values;  // INSERT tuples when all plain literals
  bool returning = false;
  // An INSERT that may overwrite rows it conflicts with: "REPLACE" (REPLACE INTO, INSERT OR
  // REPLACE) or "ON DUPLICATE KEY UPDATE"; empty for a plain INSERT.
  std::string upsert;
  bool ok = false;     // a capturable single-table write
  std::string reason;  // why not
  SqlMode mode;        // how the statement's literals read
};

RecognizedWrite RecognizeWrite(std::string_view statement, const SqlMode& mode);

// The columns an UPDATE's top-level SET assigns, unquoted; empty when none can be read.
std::vector<std::string> UpdatedColumns(std::string_view statement, const SqlMode& mode);

// An UPDATE or DELETE without a condition, waiting for the user's confirmation. Its JSON
// ("op", "table", "statement") is declared in records.h.
struct FullTableWrite {
  std::string op;         // "update" or "delete"
  std::string table;      // unquoted, without schema; empty when unreadable
  std::string statement;  // trimmed
};

std::vector<FullTableWrite> FullTableWrites(std::string_view script, const SqlMode& mode);

// Exposed for tests.
// The statement after EXPLAIN / ANALYZE and its options, or empty text; `tokens` starts at
// the EXPLAIN or ANALYZE word.
std::string ExplainedStatement(std::string_view statement, const std::vector<Token>& tokens, size_t first);
bool IsLiteral(const std::vector<Token>& tokens, size_t from, size_t to);
// VALUES tuples when every value is a plain literal, else empty.
std::vector<std::vector<std::string>> LiteralTuples(std::string_view statement, const std::vector<Token>& tokens,
                                                    size_t from);

}  // namespace brume::db
