// JSON for records that cross to the interface. Record structs name their fields with
// the camel-case JSON keys, so one macro gives both directions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/error.h"
#include "base/json_text.h"

namespace brume {

// Parses text, turning a syntax error, a number out of range or nesting deeper than
// max_depth into an Error value.
Result<Json> ParseJson(std::string_view text, size_t max_depth = kMaxJsonDepth);

// Decodes a JSON value into T, turning a type mismatch into an Error value.
template <class T>
Result<T> FromJson(const Json& value) {
  try {
    return value.get<T>();
  } catch (const nlohmann::json::exception& e) {
    return Fail(std::string(e.what()));
  }
}

// Reads j[key] into out when the key is there and not null; out keeps its value otherwise.
template <class T>
void GetIfSet(const Json& j, const char* key, T& out) {
  auto it = j.find(key);
  if (it != j.end() && !it->is_null()) it->get_to(out);
}

// The member of an object under key, matched exactly first and then without regard to ASCII
// case (as Go's decoder matches), or nullptr.
const Json* FindKeyFold(const Json& object, std::string_view key);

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

// For records whose JSON needs some hand-written keys besides: writes, or reads, the named
// fields under their own names; a missing key reads as the field's default.
#define BRUME_JSON_PUT(out, record, ...)                                     \
  do {                                                                       \
    nlohmann::json& nlohmann_json_j = (out);                                 \
    const auto& nlohmann_json_t = (record);                                  \
    NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(NLOHMANN_JSON_TO, __VA_ARGS__)) \
  } while (0)
#define BRUME_JSON_GET(in, record, ...)                                                     \
  do {                                                                                      \
    const nlohmann::json& nlohmann_json_j = (in);                                           \
    auto& nlohmann_json_t = (record);                                                       \
    const std::remove_cvref_t<decltype(nlohmann_json_t)> nlohmann_json_default_obj{};       \
    NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(NLOHMANN_JSON_FROM_WITH_DEFAULT, __VA_ARGS__)) \
  } while (0)

// Declares to_json/from_json for a record that extends a JSON record: the base's keys and
// the named fields in one object.
#define BRUME_JSON_DERIVED(Type, Base, ...)                 \
  inline void to_json(nlohmann::json& j, const Type& v) {   \
    j = static_cast<const Base&>(v);                        \
    BRUME_JSON_PUT(j, v, __VA_ARGS__);                      \
  }                                                         \
  inline void from_json(const nlohmann::json& j, Type& v) { \
    j.get_to(static_cast<Base&>(v));                        \
    BRUME_JSON_GET(j, v, __VA_ARGS__);                      \
  }

// ---- Records whose JSON is not the plain member-named one, declared once each. ----
// Reading is lenient alike for all of them: a key that is missing or null keeps the
// member's default, so lists the page sends as null read as empty.

namespace brume {

// How a field whose value is empty travels.
enum class JsonEmpty { kSend, kNull, kOmit };

template <class R, class M>
struct JsonField {
  const char* key;
  M R::*member;
  JsonEmpty empty = JsonEmpty::kSend;
};

template <class R, class M>
constexpr JsonField<R, M> Field(const char* key, M R::*member) {
  return {key, member};
}
template <class R, class M>
constexpr JsonField<R, M> NullIfEmpty(const char* key, M R::*member) {
  return {key, member, JsonEmpty::kNull};
}
template <class R, class M>
constexpr JsonField<R, M> OmitIfEmpty(const char* key, M R::*member) {
  return {key, member, JsonEmpty::kOmit};
}

template <class R, class M>
void PutField(Json& j, const R& record, const JsonField<R, M>& field) {
  const M& value = record.*field.member;
  if constexpr (requires { value.empty(); }) {
    if (value.empty() && field.empty == JsonEmpty::kOmit) return;
    if (value.empty() && field.empty == JsonEmpty::kNull) {
      j[field.key] = nullptr;
      return;
    }
  }
  j[field.key] = value;
}

template <class R, class... M>
void PutFields(Json& j, const R& record, const JsonField<R, M>&... fields) {
  j = Json::object();
  (PutField(j, record, fields), ...);
}

template <class R, class... M>
void GetFields(const Json& j, R& record, const JsonField<R, M>&... fields) {
  if (!j.is_object()) return;
  (GetIfSet(j, fields.key, record.*fields.member), ...);
}

// For records read only from an object or null: anything else fails (throws, which FromJson
// turns into an error).
template <class R, class... M>
void GetObjectFields(const Json& j, R& record, const JsonField<R, M>&... fields) {
  if (!j.is_null()) (void)j.get_ref<const Json::object_t&>();
  GetFields(j, record, fields...);
}

}  // namespace brume

// Defines to_json/from_json from a field table: BRUME_JSON_FIELDS(T, Field("id", &R::ID), ...),
// where R names the record. BRUME_JSON_OBJECT_FIELDS reads with GetObjectFields. The table's
// helpers are named at block scope, so a file's own Field() cannot hide them.
#define BRUME_JSON_FIELDS_READ_BY(Type, reader, ...) \
  void to_json(Json& j, const Type& v) {             \
    using R = Type;                                  \
    using ::brume::Field;                            \
    using ::brume::NullIfEmpty;                      \
    using ::brume::OmitIfEmpty;                      \
    ::brume::PutFields(j, v, __VA_ARGS__);           \
  }                                                  \
  void from_json(const Json& j, Type& v) {           \
    using R = Type;                                  \
    using ::brume::Field;                            \
    using ::brume::NullIfEmpty;                      \
    using ::brume::OmitIfEmpty;                      \
    ::brume::reader(j, v, __VA_ARGS__);              \
  }
#define BRUME_JSON_FIELDS(Type, ...) BRUME_JSON_FIELDS_READ_BY(Type, GetFields, __VA_ARGS__)
#define BRUME_JSON_OBJECT_FIELDS(Type, ...) BRUME_JSON_FIELDS_READ_BY(Type, GetObjectFields, __VA_ARGS__)

// Defines to_json/from_json for a record whose keys are its member names, read leniently.
#define BRUME_JSON_GET_IF_SET(member) ::brume::GetIfSet(nlohmann_json_j, #member, nlohmann_json_t.member);
#define BRUME_JSON_LENIENT(Type, ...)                                             \
  void to_json(Json& nlohmann_json_j, const Type& nlohmann_json_t) {              \
    nlohmann_json_j = Json::object();                                             \
    NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(NLOHMANN_JSON_TO, __VA_ARGS__))      \
  }                                                                               \
  void from_json(const Json& nlohmann_json_j, Type& nlohmann_json_t) {            \
    NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(BRUME_JSON_GET_IF_SET, __VA_ARGS__)) \
  }
