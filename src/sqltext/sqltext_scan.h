// Byte-level scanning shared by the splitter, the stripper and the write classifier.
// Internal to db; free of Result so that the fuzz targets build with clang.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "sqltext/sqltext.h"

namespace brume::db::scan {

inline bool IsMySQLKind(std::string_view kind) { return kind == "mysql" || kind == "mariadb"; }
// Kinds with $$ / $tag$ bodies.
inline bool IsDollarKind(std::string_view kind) { return kind == "postgres" || kind == "duckdb"; }
// Kinds whose CREATE TRIGGER/PROCEDURE/... BEGIN ... END bodies hold semicolons.
inline bool IsCompoundKind(std::string_view kind) { return kind == "sqlite" || IsMySQLKind(kind); }

inline bool IsLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
inline bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
// A character of a regular-expression word: [A-Za-z0-9_].
inline bool IsWordChar(unsigned char c) { return IsLetter(c) || IsDigit(c) || c == '_'; }
inline bool IsSpace(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

inline char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
inline char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
std::string ToUpper(std::string_view text);
std::string ToLower(std::string_view text);
bool EqualFold(std::string_view a, std::string_view b);
std::string_view Trim(std::string_view text);

// Past the end of the quoted run opening at `at` (a ', " or `): a doubled quote stays
// inside; with `backslash` a backslash takes the next byte along; an unterminated run
// reaches the end of the text (*closed, when given, says whether the run was closed).
size_t QuotedRunEnd(std::string_view text, size_t at, bool backslash, bool* closed = nullptr);

// What opens at one position of the text: a string, a quoted identifier, a comment or a
// dollar-quoted body, read as the session reads it.
struct Run {
  enum Kind { kNone, kString, kIdent, kLineComment, kBlockComment, kDollar };
  Kind kind = kNone;
  size_t end = 0;           // past the run (the line feed of a line comment stays outside)
  bool terminated = true;   // strings, identifiers, block comments and bodies: closed
  bool executable = false;  // MySQL family: a /*! ... */ comment, whose text the server runs
};
Run RunAt(std::string_view text, size_t at, const SqlMode& mode);

// The dollar-quote marker at `at` ("$$" or "$tag$"), or empty text.
std::string_view DollarMarker(std::string_view text, size_t at);

}  // namespace brume::db::scan
