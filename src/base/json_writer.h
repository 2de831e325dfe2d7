// JSON text written straight into a string, for replies too large to build as a document
// tree first (rows, catalogue lists). Strings are escaped as Json::dump does with invalid
// UTF-8 replaced, so the text parses to the same values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/json_text.h"

namespace brume {

class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}

  void String(std::string_view text);
  void Null() { out_ += "null"; }
  void Bool(bool value) { out_ += value ? "true" : "false"; }
  void Int(int64_t value);
  void Double(double value);
  void Value(const Json& value) { out_ += value.dump(-1, ' ', false, Json::error_handler_t::replace); }
  // Starts "key": inside an object; first says whether no member came before.
  void Key(std::string_view key, bool first = false) {
    if (!first) out_ += ',';
    String(key);
    out_ += ':';
  }
  // Every row and record opens here, so a large answer grows here: by doubling, its new
  // pages mapped at once rather than faulted in as the copy and the rows touch them. A small
  // answer grows as strings do.
  void Open(char bracket) {
    if (out_.size() >= kLargeString && out_.capacity() - out_.size() < kOpenRoom) Grow();
    out_ += bracket;
  }
  void Close(char bracket) { out_ += bracket; }
  void Comma() { out_ += ','; }

  void Cell(const std::optional<std::string>& cell) {
    if (cell) {
      String(*cell);
    } else {
      Null();
    }
  }

 private:
  static constexpr size_t kOpenRoom = 4096;
  static constexpr size_t kLargeString = size_t{64} * 1024;
  void Grow();

  std::string& out_;
};

// ---- One declaration per streamed record: WriteObject(w, "a", v.a, "b", v.b, ...). ----

// A member left out of the object when its value is empty.
template <class T>
struct OmittedIfEmpty {
  const T& value;
};
template <class T>
OmittedIfEmpty<T> IfNotEmpty(const T& value) {
  return {value};
}

namespace json_writer_detail {
template <class T>
inline constexpr bool kIsOptional = false;
template <class T>
inline constexpr bool kIsOptional<std::optional<T>> = true;
template <class T>
inline constexpr bool kIsVector = false;
template <class T, class A>
inline constexpr bool kIsVector<std::vector<T, A>> = true;
template <class T>
inline constexpr bool kIsOmitted = false;
template <class T>
inline constexpr bool kIsOmitted<OmittedIfEmpty<T>> = true;
}  // namespace json_writer_detail

// Texts, numbers, flags, optional values and lists directly; records through their own
// WriteJson (found by argument-dependent lookup), anything else through its to_json.
template <class T>
void WriteValue(JsonWriter& w, const T& v) {
  namespace d = json_writer_detail;
  if constexpr (std::is_same_v<T, bool>) {
    w.Bool(v);
  } else if constexpr (std::is_integral_v<T>) {
    w.Int(static_cast<int64_t>(v));
  } else if constexpr (std::is_floating_point_v<T>) {
    w.Double(v);
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    w.String(v);
  } else if constexpr (d::kIsOptional<T>) {
    if (v) {
      WriteValue(w, *v);
    } else {
      w.Null();
    }
  } else if constexpr (requires { WriteJson(w, v); }) {
    WriteJson(w, v);
  } else if constexpr (d::kIsVector<T>) {
    w.Open('[');
    for (size_t i = 0; i < v.size(); ++i) {
      if (i > 0) w.Comma();
      WriteValue(w, v[i]);
    }
    w.Close(']');
  } else {
    w.Value(Json(v));
  }
}

namespace json_writer_detail {
inline void WriteMembers(JsonWriter&, bool&) {}

template <class V, class... Rest>
void WriteMembers(JsonWriter& w, bool& first, std::string_view key, const V& value, const Rest&... rest) {
  if constexpr (kIsOmitted<V>) {
    if (!value.value.empty()) {
      w.Key(key, first);
      first = false;
      WriteValue(w, value.value);
    }
  } else {
    w.Key(key, first);
    first = false;
    WriteValue(w, value);
  }
  WriteMembers(w, first, rest...);
}
}  // namespace json_writer_detail

// Writes an object of key, value pairs. Give the keys in byte order, the order Json::dump
// writes them in, so that both ways give the same text.
template <class... KeysAndValues>
void WriteObject(JsonWriter& w, const KeysAndValues&... members) {
  w.Open('{');
  bool first = true;
  json_writer_detail::WriteMembers(w, first, members...);
  w.Close('}');
}

}  // namespace brume
