// Quoting of text for messages and configuration files.
#pragma once

#include <string>
#include <string_view>

namespace brume {

// A double-quoted text with Go-style escapes: \" \\ \a \b \n \r \t, and \xHH for the other
// control bytes; other bytes stay as they are. Used for messages that quote user input,
// and for paths in Redis configuration files, whose parser reads exactly these escapes
// (it has no \f or \v, hence \x0c and \x0b).
std::string Quote(std::string_view text);

// The shortest decimal that reads back to the same value, in exponent form (1e+06) when the
// exponent is below -4 or at least 6; NaN, +Inf and -Inf by name.
std::string FormatFloat(double value);

// strerror's text for err, lower-cased at the start to follow "…: ".
std::string ErrnoText(int err);

// Escapes LIKE wildcards and the escape character itself, for "... LIKE ? ESCAPE '\'".
std::string EscapeLike(std::string_view text);

}  // namespace brume
