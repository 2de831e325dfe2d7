#include "base/json.h"

namespace brume {

Result<Json> ParseJson(std::string_view text, size_t max_depth) {
  Json out;
  std::string error;
  if (!ParseJsonText(text, out, error, max_depth)) return Fail(std::move(error));
  return out;
}

}  // namespace brume
