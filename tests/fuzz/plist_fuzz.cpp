// Reading a property list never crashes, whatever the bytes: the first byte picks the XML or
// the binary reader, and what either reads keeps within the depth and size bounds.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "importer/plist.h"

namespace {

using brume::importer::PlistLimits;
using brume::importer::PlistValue;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "broken invariant: %s\n", what);
    std::abort();
  }
}

// The nesting of the value and the number of values in it.
void Measure(const PlistValue& v, int depth, int& deepest, size_t& values) {
  ++values;
  if (v.type != PlistValue::Type::kArray && v.type != PlistValue::Type::kDict) return;
  deepest = std::max(deepest, depth);
  for (const auto& item : v.array) Measure(item, depth + 1, deepest, values);
  for (const auto& [key, item] : v.dict) Measure(item, depth + 1, deepest, values);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool binary = data[0] & 1;
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  // Small limits, so that the fuzzer reaches them.
  const PlistLimits limits{.max_depth = 16, .max_values = 2000, .max_bytes = 1 << 20};
  auto got = binary ? brume::importer::ParsePlistBinary(bytes, limits) : brume::importer::ParsePlistXML(bytes, limits);
  if (!got) {
    Check(!got.error().Message().empty(), "errors say what is wrong");
    return 0;
  }
  int deepest = 0;
  size_t values = 0;
  Measure(*got, 1, deepest, values);
  Check(deepest <= limits.max_depth, "values are never deeper than the limit");
  Check(values <= limits.max_values + 1, "values never outnumber the limit");
  return 0;
}
