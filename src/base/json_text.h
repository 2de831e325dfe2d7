// JSON text in and out, without the error values of json.h: the part of JSON handling that
// the frame decoder and its fuzz target need (built by a compiler without <expected>).
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace brume {

using Json = nlohmann::json;

// Deeper documents are refused by ParseJson: every bound method's arguments, every stored
// record and every backup file fit well within it.
inline constexpr size_t kMaxJsonDepth = 256;

// The deepest nesting of arrays and objects in text (strings skipped), without parsing it.
size_t JsonDepth(std::string_view text);

// Parses text into out; false, with the reason in error, on a syntax error, a number out
// of range or nesting deeper than max_depth. Never throws.
bool ParseJsonText(std::string_view text, Json& out, std::string& error, size_t max_depth = kMaxJsonDepth);

}  // namespace brume

namespace brume::json_internal {

[[noreturn]] void ThrowOutOfRange(const std::string& number, std::string_view type);

template <class T>
constexpr std::string_view IntegerName() {
  if constexpr (std::is_same_v<T, uint16_t>) return "a port or 16-bit count";
  if constexpr (std::is_signed_v<T>) return sizeof(T) >= 8 ? "a 64-bit integer" : "an integer";
  return sizeof(T) >= 8 ? "an unsigned 64-bit integer" : "an unsigned integer";
}

// The integer in j when T holds it; a type error otherwise (the library's own conversion
// wraps and overflows, so 1e300 or -1 would become garbage).
template <class T, class J>
T CheckedInteger(const J& j) {
  using Limits = std::numeric_limits<T>;
  switch (j.type()) {
    case J::value_t::number_unsigned: {
      auto v = j.template get_ref<const typename J::number_unsigned_t&>();
      if (v <= static_cast<uint64_t>(Limits::max())) return static_cast<T>(v);
      break;
    }
    case J::value_t::number_integer: {
      auto v = j.template get_ref<const typename J::number_integer_t&>();
      bool fits = std::is_signed_v<T>
                      ? (v >= static_cast<int64_t>(Limits::min()) && v <= static_cast<int64_t>(Limits::max()))
                      : (v >= 0 && static_cast<uint64_t>(v) <= static_cast<uint64_t>(Limits::max()));
      if (fits) return static_cast<T>(v);
      break;
    }
    case J::value_t::number_float: {
      // A fraction is cut towards zero, as the library does; only the range is checked.
      // Bounds as doubles: 2^63 and 2^64 are exact, the maxima themselves are not.
      double v = std::trunc(j.template get_ref<const typename J::number_float_t&>());
      double low = static_cast<double>(Limits::min());
      double high = std::ldexp(1.0, Limits::digits);
      if (std::isfinite(v) && v >= low && v < high) return static_cast<T>(v);
      break;
    }
    case J::value_t::boolean: return static_cast<T>(j.template get_ref<const typename J::boolean_t&>());
    default:
      throw nlohmann::json::type_error::create(302, fmt::format("type must be number, but is {}", j.type_name()),
                                               nullptr);
  }
  ThrowOutOfRange(j.dump(), IntegerName<T>());
}

template <class T>
struct CheckedIntegerSerializer {
  template <class J>
  static void to_json(J& j, T value) {
    if constexpr (std::is_signed_v<T>) {
      j = J(J::value_t::number_integer);
      j.template get_ref<typename J::number_integer_t&>() = static_cast<int64_t>(value);
    } else {
      j = J(J::value_t::number_unsigned);
      j.template get_ref<typename J::number_unsigned_t&>() = static_cast<uint64_t>(value);
    }
  }
  template <class J>
  static void from_json(const J& j, T& value) {
    value = CheckedInteger<T>(j);
  }
};

}  // namespace brume::json_internal

// Every integer decoded from JSON is range-checked (see CheckedInteger).
namespace nlohmann {
template <>
struct adl_serializer<short> : brume::json_internal::CheckedIntegerSerializer<short> {};
template <>
struct adl_serializer<unsigned short> : brume::json_internal::CheckedIntegerSerializer<unsigned short> {};
template <>
struct adl_serializer<int> : brume::json_internal::CheckedIntegerSerializer<int> {};
template <>
struct adl_serializer<unsigned> : brume::json_internal::CheckedIntegerSerializer<unsigned> {};
template <>
struct adl_serializer<long> : brume::json_internal::CheckedIntegerSerializer<long> {};
template <>
struct adl_serializer<unsigned long> : brume::json_internal::CheckedIntegerSerializer<unsigned long> {};
template <>
struct adl_serializer<long long> : brume::json_internal::CheckedIntegerSerializer<long long> {};
template <>
struct adl_serializer<unsigned long long> : brume::json_internal::CheckedIntegerSerializer<unsigned long long> {};
}  // namespace nlohmann
