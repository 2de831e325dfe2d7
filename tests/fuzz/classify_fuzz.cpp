// The write classifier never crashes, its tokens cover the statement in order, and what it
// recognises is consistent: texts it reports come from the statement.
#include <string>
#include <vector>

#include "fuzz_kind.h"
#include "sqltext/classify.h"
#include "sqltext/sqltext.h"

// Turns the fuzzer's bytes into an engine kind, a mode and SQL text, then holds the sqltext
// functions against each other. One walk over the tokens tracks position and bracket depth; after
// it, RecognizeWrite is compared with IsReadOnly, HasWrites with SplitStatements, and
// FullTableWrites with the text. All of them get the same mode, since it decides how quotes and
// backslashes are read.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace brume::db;
  brume::fuzz::Input in;
  if (!brume::fuzz::Split(data, size, in)) return 0;
  const std::string_view kind = in.kind;
  const SqlMode& mode = in.mode;
  const std::string_view sql = in.sql;

  std::vector<Token> toks = Tokenize(sql, mode);
  size_t pos = 0;
  int depth = 0;
  for (const Token& t : toks) {
    FUZZ_CHECK(t.start >= pos && t.end > t.start && t.end <= sql.size(), kind);
    FUZZ_CHECK(sql.substr(t.start, t.end - t.start) == t.text, kind);
    FUZZ_CHECK(t.kind == 'w' || t.kind == 'i' || t.kind == 's' || t.kind == 'n' || t.kind == 'p', kind);
    FUZZ_CHECK(t.depth >= 0, kind);
    if (t.kind == 'p' && t.text == "(") {
      FUZZ_CHECK(t.depth == depth, kind);
      depth++;
    } else if (t.kind == 'p' && t.text == ")") {
      // Both brackets of a pair carry the depth outside them: "(a)" gives 0, 1, 0. A ")" without a
      // partner stays at 0 instead of going negative.
      depth = depth > 0 ? depth - 1 : 0;
      FUZZ_CHECK(t.depth == depth, kind);
    } else {
      FUZZ_CHECK(t.depth == depth, kind);
    }
    pos = t.end;
  }

  bool read_only = IsReadOnly(sql, mode);
  RecognizedWrite w = RecognizeWrite(sql, mode);
  if (w.ok) {
    FUZZ_CHECK(w.op == "insert" || w.op == "update" || w.op == "delete", kind);
    FUZZ_CHECK(w.reason.empty(), kind);
    FUZZ_CHECK(sql.find(w.where) != std::string_view::npos, kind);
    FUZZ_CHECK(sql.find(w.tail) != std::string_view::npos, kind);
    // Only MySQL and MariaDB may report a tail.
    FUZZ_CHECK(w.tail.empty() || kind == "mysql" || kind == "mariadb", kind);
    for (const auto& tuple : w.values) {
      FUZZ_CHECK(!tuple.empty(), kind);
      for (const std::string& v : tuple) FUZZ_CHECK(!v.empty() && sql.find(v) != std::string_view::npos, kind);
    }
    FUZZ_CHECK(w.values.empty() || w.op == "insert", kind);
    // A recognised write is never taken for a read.
    FUZZ_CHECK(!read_only, kind);
  } else {
    FUZZ_CHECK(!w.reason.empty(), kind);
  }

  std::vector<std::string> statements = SplitStatements(sql, mode);
  bool any_write = false;
  for (const std::string& stmt : statements) any_write = any_write || !IsReadOnly(stmt, mode);
  FUZZ_CHECK(HasWrites(sql, mode) == any_write, kind);

  size_t from = 0;
  for (const FullTableWrite& f : FullTableWrites(sql, mode)) {
    FUZZ_CHECK(f.op == "update" || f.op == "delete", kind);
    size_t at = sql.find(f.statement, from);
    FUZZ_CHECK(at != std::string_view::npos, kind);
    // Searching on from the end of the last match forces the reported statements to appear in
    // order without overlap, even when two have the same text.
    from = at + f.statement.size();
  }
  return 0;
}
