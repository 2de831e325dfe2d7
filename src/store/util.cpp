/*
 * Backslash-escapes LIKE wildcards, so 50% becomes 50\%; SQLite honours that only with an ESCAPE
 * clause.
 */
#include "store/util.h"

namespace brume::store::internal {

std::string EscapeLike(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\\' || c == '%' || c == '_') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace brume::store::internal
