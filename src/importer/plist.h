// Property lists as the importers read them: XML text decoded into plain values, binary
// lists turned into XML first.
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

// The root value of an XML property list (kNone when the list holds none).
Result<PlistValue> ParsePlistXML(std::string_view xml);

// The XML text of a property list: binary lists ("bplist" first) are converted, other bytes
// returned as they are.
Result<std::string> EnsureXMLPlist(std::string_view bytes);

// Values of a dictionary: texts trimmed, numbers and booleans read leniently.
std::string PlistStr(const PlistValue& dict, std::string_view key);
int64_t PlistInt(const PlistValue& dict, std::string_view key);
bool PlistBool(const PlistValue& dict, std::string_view key);
// The text exactly as stored (secrets keep their blanks).
std::string PlistRawStr(const PlistValue& dict, std::string_view key);

}  // namespace brume::importer
