// Small helpers shared by the SQL clients.
#pragma once

#include <charconv>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/encoding.h"
#include "base/error.h"
#include "db/records.h"

namespace brume::db {

inline double MillisSince(Clock::time_point start) {
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
  return static_cast<double>(us) / 1000.0;
}

// A cell's text, "" for NULL.
inline std::string CellText(const Cell& cell) { return cell.value_or(""); }

// The leading decimal integer of a cell; fallback for NULL or text without one.
inline int64_t CellInt(const Cell& cell, int64_t fallback = 0) {
  if (!cell) return fallback;
  int64_t v = fallback;
  auto [p, ec] = std::from_chars(cell->data(), cell->data() + cell->size(), v);
  if (ec != std::errc()) return fallback;
  return v;
}

inline bool IsBlank(std::string_view s) { return TrimSpace(s).empty(); }

// A DDL text without its trailing ";", blanks and line feeds.
inline std::string TrimStatementEnd(std::string_view s) {
  while (!s.empty() &&
         (s.back() == ';' || s.back() == ' ' || s.back() == '\n' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return std::string(s);
}

// A whole cell as a decimal integer.
inline Result<int64_t> ParseInt(const Cell& cell) {
  if (!cell) return Fail("unexpected NULL");
  int64_t v = 0;
  auto [p, ec] = std::from_chars(cell->data(), cell->data() + cell->size(), v);
  if (ec != std::errc() || p != cell->data() + cell->size()) return Failf("not an integer: {}", *cell);
  return v;
}

}  // namespace brume::db
