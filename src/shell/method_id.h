// How the page names a bound method: the FNV-1a 32-bit hash of its qualified name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace brume::shell {

inline constexpr std::string_view kMethodPrefix = "brume/internal/services.";

constexpr uint32_t Fnv1a32(std::string_view text, uint32_t hash = 2166136261u) {
  for (char c : text) {
    hash ^= static_cast<uint8_t>(c);
    hash *= 16777619u;
  }
  return hash;
}

// "brume/internal/services." + service + "." + method.
inline std::string MethodName(std::string_view service, std::string_view method) {
  std::string name(kMethodPrefix);
  name.append(service).append(".").append(method);
  return name;
}

constexpr uint32_t MethodID(std::string_view service, std::string_view method) {
  return Fnv1a32(method, Fnv1a32(".", Fnv1a32(service, Fnv1a32(kMethodPrefix))));
}

}  // namespace brume::shell
