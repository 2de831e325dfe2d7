// Unicode text helpers for comparisons that must ignore letter case the same way everywhere
// (Unicode simple case folding) and for splitting at Unicode white space.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace brume {

// The simple case folding of one code point (itself when it has none).
char32_t SimpleFold(char32_t c);

// Appends the UTF-8 bytes of one code point.
void AppendUTF8(std::string& out, char32_t c);

// The text with every code point case-folded; malformed UTF-8 bytes become U+FFFD.
std::string FoldCase(std::string_view text);

// True when the two texts are equal under simple case folding.
bool EqualFold(std::string_view a, std::string_view b);

// True when the text is well-formed UTF-8 (no overlong forms, surrogates or bytes past U+10FFFF).
bool ValidUtf8(std::string_view text);

// True for the code points that Unicode lists as White_Space.
bool IsUnicodeSpace(char32_t c);

// Trims Unicode white space at both ends.
std::string_view TrimUnicodeSpace(std::string_view text);

// The text split at runs of Unicode white space, without empty parts.
std::vector<std::string> SplitFields(std::string_view text);

}  // namespace brume
