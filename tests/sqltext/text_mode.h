// A session reading of SQL text for the case tables: the kind with its settings spelled out.
#pragma once

#include "sqltext/sqltext.h"

namespace brume::db {

inline SqlMode Mode(const char* kind, bool backslash, bool ansi = false) {
  SqlMode mode(kind);
  mode.backslashEscapes = backslash;
  mode.ansi_quotes = ansi;
  return mode;
}

}  // namespace brume::db
