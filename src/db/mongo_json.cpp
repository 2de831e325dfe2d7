/*
 * Writes BSON documents as relaxed or canonical extended JSON and strips the whitespace outside
 * its strings.
 */
#include "db/mongo_json.h"

namespace brume::db {

namespace {

// Takes over the buffer libbson allocated and frees it with bson_free; a null buffer gives an
// empty string.
std::string Written(char* json, size_t len) {
  if (!json) return "";
  std::string out = compactJSON(std::string_view(json, len));
  bson_free(json);
  return out;
}

}  // namespace

std::string relaxedJSON(const bson_t* doc) {
  size_t len = 0;
  char* json = bson_as_relaxed_extended_json(doc, &len);
  return Written(json, len);
}

std::string canonicalJSON(const bson_t* doc) {
  size_t len = 0;
  char* json = bson_as_canonical_extended_json(doc, &len);
  return Written(json, len);
}

std::string compactJSON(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  for (size_t i = 0; i < text.size(); i++) {
    char c = text[i];
    if (in_string) {
      out += c;
      // An escape is copied as a pair, so the quote in \" doesn't end the string.
      if (c == '\\' && i + 1 < text.size()) {
        out += text[++i];
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
      out += c;
    } else if (c != ' ' && c != '\n' && c != '\t' && c != '\r') {
      out += c;
    }
  }
  return out;
}

}  // namespace brume::db
