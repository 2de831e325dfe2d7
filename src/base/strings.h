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

}  // namespace brume
