#include "base/json_text.h"

#include <algorithm>

namespace brume {

size_t JsonDepth(std::string_view text) {
  size_t depth = 0, deepest = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;  // the escaped character cannot end the string
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '[':
      case '{': deepest = std::max(deepest, ++depth); break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return deepest;
}

bool ParseJsonText(std::string_view text, Json& out, std::string& error, size_t max_depth) {
  // Serialising and comparing values recurse; refusing deep text up front keeps a hostile
  // document from exhausting the stack later.
  if (size_t depth = JsonDepth(text); depth > max_depth) {
    error = fmt::format("JSON nested {} levels deep (the limit is {})", depth, max_depth);
    return false;
  }
  try {
    out = Json::parse(text);
    return true;
  } catch (const nlohmann::json::exception& e) {
    error = e.what();  // also numbers too large for a double
    return false;
  }
}

namespace json_internal {

[[noreturn]] void ThrowOutOfRange(const std::string& number, std::string_view type) {
  throw nlohmann::json::type_error::create(302, fmt::format("number {} does not fit {}", number, type), nullptr);
}

}  // namespace json_internal

}  // namespace brume
