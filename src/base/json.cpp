#include "base/json.h"

namespace brume {

Result<Json> ParseJson(std::string_view text) {
  try {
    return Json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    return Fail(std::string(e.what()));
  }
}

}  // namespace brume
