// JSON for records that cross to the interface. Record structs name their fields with
// the camel-case JSON keys, so one macro gives both directions.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace brume {

using Json = nlohmann::json;

// Parses text, turning a syntax error into an Error value.
Result<Json> ParseJson(std::string_view text);

// Decodes a JSON value into T, turning a type mismatch into an Error value.
template <class T>
Result<T> FromJson(const Json& value) {
  try {
    return value.get<T>();
  } catch (const nlohmann::json::exception& e) {
    return Fail(std::string(e.what()));
  }
}

}  // namespace brume

// Absent or null maps to nullopt; a missing key in a record keeps the default.
namespace nlohmann {
template <class T>
struct adl_serializer<std::optional<T>> {
  static void to_json(json& j, const std::optional<T>& value) {
    if (value) {
      j = *value;
    } else {
      j = nullptr;
    }
  }
  static void from_json(const json& j, std::optional<T>& value) {
    if (j.is_null()) {
      value.reset();
    } else {
      value = j.get<T>();
    }
  }
};
}  // namespace nlohmann

// Declares to_json/from_json for a record; missing keys keep the field's default.
#define BRUME_JSON(Type, ...) NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(Type, __VA_ARGS__)
