// Hex and base64 text forms of bytes. Bytes travel as std::string.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace brume {

// Lower-case, two characters a byte, high nibble first.
std::string HexEncode(std::string_view bytes);
// Accepts upper and lower case; fails on an odd length or a non-hex character.
Result<std::string> HexDecode(std::string_view text);

// Standard alphabet, padded with "=".
std::string Base64Encode(std::string_view bytes);
// Standard alphabet; padding required; fails on any other character.
Result<std::string> Base64Decode(std::string_view text);

// Trims ASCII white space at both ends.
std::string_view TrimSpace(std::string_view text);

// ASCII letters lower-cased; other bytes unchanged.
std::string AsciiLower(std::string_view text);

}  // namespace brume
