/*
 * Wraps JSON parsing in a Result and finds object members by exact key before ignoring case.
 */
#include "base/json.h"

#include "base/encoding.h"

namespace brume {

Result<Json> ParseJson(std::string_view text, size_t max_depth) {
  Json out;
  std::string error;
  if (!ParseJsonText(text, out, error, max_depth)) return Fail(std::move(error));
  return out;
}

const Json* FindKeyFold(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  if (auto it = object.find(key); it != object.end()) return &*it;
  std::string lower = AsciiLower(key);
  // Keys iterate in byte order, so looking up "id" among "ID" and "Id" finds "ID".
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (AsciiLower(it.key()) == lower) return &*it;
  }
  return nullptr;
}

}  // namespace brume
