// Shared by the fuzz targets: the first input byte picks the engine kind, the rest is SQL.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "sqltext/sqltext.h"

namespace brume::fuzz {

inline constexpr std::string_view kKinds[] = {"postgres", "mysql", "mariadb", "sqlite", "duckdb"};

struct Input {
  std::string_view kind;
  brume::db::SqlMode mode;  // the kind with the session settings the first byte picked
  std::string_view sql;
};

// '0'..'4' name a kind with the servers' default settings and '5'..'9' the same kinds with
// backslash escapes the other way round, which keeps the seed files readable; any other
// byte also picks ANSI_QUOTES by one of its bits.
inline bool Split(const uint8_t* data, size_t size, Input& input) {
  if (size == 0) return false;
  uint8_t pick = data[0];
  const bool digit = pick >= '0' && pick <= '9';
  const unsigned n = digit ? pick - '0' : pick;
  input.kind = kKinds[n % 5];
  input.mode = brume::db::SqlMode(input.kind);
  if ((n / 5) & 1) input.mode.backslashEscapes = !input.mode.backslashEscapes;
  if (!digit && ((n / 10) & 1)) input.mode.ansi_quotes = true;
  input.sql = std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1);
  return true;
}

// Ends the run with a message: libFuzzer records the input as a crash.
[[noreturn]] inline void Violated(const char* what, std::string_view kind) {
  std::fprintf(stderr, "invariant violated [%.*s]: %s\n", static_cast<int>(kind.size()), kind.data(), what);
  std::abort();
}

#define FUZZ_CHECK(cond, kind)                         \
  do {                                                 \
    if (!(cond)) ::brume::fuzz::Violated(#cond, kind); \
  } while (0)

}  // namespace brume::fuzz
