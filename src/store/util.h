// Small text helpers shared by the store's operations.
#pragma once

#include <string>
#include <string_view>

#include "base/encoding.h"

namespace brume::store::internal {

inline std::string Trim(std::string_view text) { return std::string(TrimSpace(text)); }

// A double-quoted text with Go-style escapes, for messages that quote user input.
std::string Quote(std::string_view text);

// Escapes LIKE wildcards and the escape character itself, for "... LIKE ? ESCAPE '\'".
std::string EscapeLike(std::string_view text);

}  // namespace brume::store::internal
