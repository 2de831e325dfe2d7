// Reverting a recorded MongoDB write: every touched document is checked against the image
// the write left, then put back newest statement first through writes guarded by that image.
#pragma once

#include <optional>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "db/capture/capture.h"
#include "db/mongo/mongo_client.h"
#include "db/mongo/mongo_plan.h"

namespace brume::db {

struct RowImagesOf {
  std::optional<mongosh::Value> before;
  std::optional<mongosh::Value> after;
  mongosh::Value id;
};
Result<RowImagesOf> RowImages(const RowChange& row);

// The requests that put the documents of the recorded statements back, newest first.
Result<std::vector<DocWriteRequest>> DocRevertRequests(const std::vector<StatementChange>& statements);
// Documents that changed since the recorded write left them.
Result<std::vector<RevertConflict>> CheckDocRevert(const Context& ctx, MongoClient& client,
                                                   const std::vector<StatementChange>& statements);
// A document from canonical text; none stays none.
Result<std::optional<mongosh::Value>> DecodeDoc(const std::optional<std::string>& text);
// The server refused a duplicate key.
bool IsDupKeyMsg(const Error& error);

}  // namespace brume::db
