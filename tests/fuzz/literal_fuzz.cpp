// Reading shell literals and scripts never crashes, whatever the text, and what is read is
// never nested deeper than the bound.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "mongosh/literal.h"
#include "mongosh/statement.h"

namespace {

using brume::mongosh::Value;

// Feeds text to the mongosh readers and measures how deeply the results nest. The lowest bit of
// the first byte picks the script parser or the single-value parser, and a text they refuse is a
// normal outcome.
void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "broken invariant: %s\n", what);
    std::abort();
  }
}

// Counts documents and arrays only: a plain value is 0, [1] is 1 and {a: [1]} is 2.
int Depth(const Value& v) {
  int inner = 0;
  for (const auto& item : v.items) inner = std::max(inner, Depth(item));
  for (const auto& m : v.members) inner = std::max(inner, Depth(m.value));
  return v.kind == brume::mongosh::Kind::kDocument || v.kind == brume::mongosh::Kind::kArray ? inner + 1 : inner;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1) {
    auto calls = brume::mongosh::Parse(text);
    if (!calls) return 0;
    for (const auto& call : *calls) {
      // Strictly below the bound, so an argument may nest one level less than a value read alone.
      for (const auto& arg : call.args) Check(Depth(arg) < brume::mongosh::kMaxLiteralDepth, "arguments are bounded");
    }
    return 0;
  }
  auto value = brume::mongosh::ParseValue(text);
  if (value) Check(Depth(*value) <= brume::mongosh::kMaxLiteralDepth, "values are bounded");
  return 0;
}
