// Splitting and scanning never crash, and every statement is a trimmed, non-empty piece of
// the script, in script order, that splits back into itself.
#include <string>
#include <vector>

#include "db/sqltext.h"
#include "fuzz_kind.h"

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool AllUpperLetters(const std::string& word) {
  for (char c : word) {
    if (c < 'A' || c > 'Z') return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace brume::db;
  brume::fuzz::Input in;
  if (!brume::fuzz::Split(data, size, in)) return 0;
  const std::string_view kind = in.kind;

  std::vector<std::string> statements = SplitStatements(in.sql, kind);
  size_t pos = 0;
  for (const std::string& stmt : statements) {
    FUZZ_CHECK(!stmt.empty(), kind);
    FUZZ_CHECK(!IsSpace(stmt.front()) && !IsSpace(stmt.back()), kind);
    FUZZ_CHECK(!onlyComments(stmt, kind), kind);
    size_t at = in.sql.find(stmt, pos);
    FUZZ_CHECK(at != std::string_view::npos, kind);
    pos = at + stmt.size();
    std::vector<std::string> again = SplitStatements(stmt, kind);
    FUZZ_CHECK(again.size() == 1 && again[0] == stmt, kind);

    std::string word = firstKeyword(stmt, kind);
    FUZZ_CHECK(AllUpperLetters(word), kind);
    (void)returnsRows(stmt, kind);
  }

  std::string stripped = stripCommentsAndStrings(in.sql, kind);
  // Strings shrink to " '' " (a run is at least two bytes shorter), comments to one blank;
  // the worst case is a lone quote growing to four bytes.
  FUZZ_CHECK(stripped.size() <= in.sql.size() * 4, kind);
  FUZZ_CHECK(!onlyComments(in.sql, kind) || statements.empty(), kind);
  (void)isCompoundBlockStart(in.sql, kind);
  (void)compoundBlockClosed(in.sql, kind);
  return 0;
}
