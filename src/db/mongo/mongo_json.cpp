/*
 * Has libbson write a document as Extended JSON and compacts the text. Both forms share one
 * helper, which copies the text before freeing libbson's buffer and turns a failed conversion into
 * an empty string.
 */
#include "db/mongo/mongo_json.h"

#include "mongosh/format.h"

namespace brume::db {

namespace {

std::string Written(char* json, size_t len) {
  if (!json) return "";
  std::string out = mongosh::CompactJSON(std::string_view(json, len));
  bson_free(json);
  return out;
}

}  // namespace

std::string RelaxedJSON(const bson_t* doc) {
  size_t len = 0;
  char* json = bson_as_relaxed_extended_json(doc, &len);
  return Written(json, len);
}

std::string CanonicalJSON(const bson_t* doc) {
  size_t len = 0;
  char* json = bson_as_canonical_extended_json(doc, &len);
  return Written(json, len);
}

}  // namespace brume::db
