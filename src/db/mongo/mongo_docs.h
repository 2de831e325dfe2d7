// Pages of documents as the MongoDB screens show them, and the readers that make them.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <mongoc/mongoc.h>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "db/client.h"
#include "db/mongo/mongo_handles.h"
#include "mongosh/value.h"

namespace brume::db {

// One page request of the collection view; filter, sort and projection are shell literals.
struct FindRequest {
  std::string collection;
  std::string filter;
  std::string sort;
  std::string projection;
  int64_t skip = 0;
  int64_t limit = 0;
};
void to_json(Json& j, const FindRequest& v);
void from_json(const Json& j, FindRequest& v);

// One page of documents: grid columns and cells, the indented shell text of each document
// and the canonical text of each document's _id.
struct DocPage {
  std::vector<Column> columns;
  std::vector<Row> rows;
  std::vector<std::string> docs;
  std::vector<std::string> ids;
  bool has_more = false;
  // Per row, the columns its document does not have (a null cell there is no null value).
  std::vector<std::vector<int>> missing;
};
void to_json(Json& j, const DocPage& v);
void from_json(const Json& j, DocPage& v);

struct DocIndex {
  std::string name;
  std::string keys;  // compact shell text of the key document
  bool unique = false;
};
void to_json(Json& j, const DocIndex& v);
void from_json(const Json& j, DocIndex& v);

// The outcome of one shell statement.
struct DocResult {
  std::string statement;
  std::optional<DocPage> page;
  std::string value;
  int64_t rows_affected = 0;
  std::string error;
  double duration_ms = 0;
};
void to_json(Json& j, const DocResult& v);
void from_json(const Json& j, DocResult& v);

// The page of the first limit documents (limit <= 0: all); HasMore when more were given.
DocPage PageFromDocs(std::vector<mongosh::Value> docs, int64_t limit);
// A filter, sort or projection text; empty text is the empty document.
Result<mongosh::Value> ParseDoc(std::string_view text, std::string_view label);
// Reads at most maximum + 1 documents, then destroys the cursor; its error comes last.
Result<std::vector<mongosh::Value>> Collect(const Context& ctx, MongoCursor cursor, int64_t maximum);

class MongoClient;

// Writes every document matching filter (sort and projection kept) into out as "jsonl",
// "json" or "csv". Skip and limit are taken and not applied: an export holds every match.
Result<void> ExportDocs(const Context& ctx, MongoClient& client, std::string_view collection, std::string_view filter,
                        std::string_view sort, std::string_view projection, int64_t skip, int64_t limit,
                        std::string_view format, std::ostream& out);

}  // namespace brume::db
