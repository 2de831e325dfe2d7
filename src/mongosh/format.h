// Values as shell text (what the screens show, reads back as the same value) and as
// canonical text (opaque identities and images carried between back end and interface).
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "mongosh/value.h"

namespace brume::mongosh {

// The shell text of the value, compact (one line) or indented.
std::string Format(const Value& value, bool indented);
// Appends the shell text of the value at a nesting depth.
void Format(std::string& out, const Value& value, bool indented, int depth);
// A single-quoted shell string.
std::string ShellQuote(std::string_view text);
// A double as shell text; integral values keep a ".0".
std::string ShellFloat(double value);
// True when the name may be written without quotes.
bool PlainKey(std::string_view name);

// JSON text without white space outside strings (libbson writes " : " and ", "), each
// double as the shortest text that reads back the same value (libbson writes 20 digits).
std::string CompactJSON(std::string_view json);
// Canonical Extended JSON of {"v": value}, compact; empty when it cannot be written.
std::string Canonical(const Value& value);
// The value of a canonical text.
Result<Value> FromCanonical(std::string_view text);

}  // namespace brume::mongosh
