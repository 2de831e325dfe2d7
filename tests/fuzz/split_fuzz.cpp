// Splitting and scanning never crash, and every statement is a trimmed, non-empty piece of
// the script, in script order, that splits back into itself.
#include <string>
#include <vector>

#include "fuzz_kind.h"
#include "sqltext/sqltext.h"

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
  const SqlMode& mode = in.mode;
  // A DELIMITER line changes the terminator for the statements after it, so those need
  // not split back into themselves under ";".
  bool delimiter = false;
  for (size_t i = 0; i + 9 <= in.sql.size() && !delimiter; i++) {
    delimiter = true;
    for (size_t k = 0; k < 9 && delimiter; k++) delimiter = (in.sql[i + k] | 0x20) == "delimiter"[k];
  }

  std::vector<std::string> statements = SplitStatements(in.sql, mode);
  size_t pos = 0;
  for (const std::string& stmt : statements) {
    FUZZ_CHECK(!stmt.empty(), kind);
    FUZZ_CHECK(!IsSpace(stmt.front()) && !IsSpace(stmt.back()), kind);
    FUZZ_CHECK(!OnlyComments(stmt, mode), kind);
    size_t at = in.sql.find(stmt, pos);
    FUZZ_CHECK(at != std::string_view::npos, kind);
    pos = at + stmt.size();
    std::vector<std::string> again = SplitStatements(stmt, mode);
    FUZZ_CHECK(delimiter || (again.size() == 1 && again[0] == stmt), kind);

    std::string word = FirstKeyword(stmt, mode);
    FUZZ_CHECK(AllUpperLetters(word), kind);
    (void)ReturnsRows(stmt, mode);
  }

  std::string stripped = StripCommentsAndStrings(in.sql, mode);
  // Strings shrink to " '' " (a run is at least two bytes shorter), comments to one blank;
  // the worst case is a lone quote growing to four bytes.
  FUZZ_CHECK(stripped.size() <= in.sql.size() * 4, kind);
  FUZZ_CHECK(!OnlyComments(in.sql, mode) || statements.empty(), kind);
  (void)IsCompoundBlockStart(in.sql, mode);
  (void)CompoundBlockClosed(in.sql, mode);
  (void)UnclearText(in.sql, mode);
  return 0;
}
