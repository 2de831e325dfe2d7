// Property lists as the importers read them: XML text or the binary format decoded into
// plain values, within bounds on nesting and on the size the list expands to (binary lists
// share objects by reference, so a small file can stand for a huge tree).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace brume::importer {

struct PlistValue {
  enum class Type { kNone, kText, kInteger, kReal, kBool, kArray, kDict };
  Type type = Type::kNone;
  std::string text;  // string, data (base64 as written) and date (as written)
  int64_t integer = 0;
  double real = 0;
  bool boolean = false;
  std::vector<PlistValue> array;
  std::map<std::string, PlistValue> dict;
};

// What one list may cost once decoded: containers nested at most max_depth deep (the root
// is the first level), at most max_values values and max_bytes bytes of values and text.
struct PlistLimits {
  int max_depth = 256;
  size_t max_values = 200000;
  size_t max_bytes = size_t{32} << 20;
};

// The root value of an XML property list (kNone when the list holds none).
Result<PlistValue> ParsePlistXML(std::string_view xml, const PlistLimits& limits = {});
// The root value of a binary property list ("bplist00").
Result<PlistValue> ParsePlistBinary(std::string_view bytes, const PlistLimits& limits = {});
inline bool IsBinaryPlist(std::string_view bytes) { return bytes.starts_with("bplist"); }

// Values of a dictionary: texts trimmed, numbers and booleans read leniently.
std::string PlistStr(const PlistValue& dict, std::string_view key);
int64_t PlistInt(const PlistValue& dict, std::string_view key);
bool PlistBool(const PlistValue& dict, std::string_view key);
// The text exactly as stored (secrets keep their blanks).
std::string PlistRawStr(const PlistValue& dict, std::string_view key);

}  // namespace brume::importer
