// Owning handles of libmongoc objects.
#pragma once

#include <memory>

#include <mongoc/mongoc.h>

namespace brume::db {

// One deleter for all handle types, with the overload picked by pointer type. A client popped from
// a pool must not be put into MongoSingleClient: it has to be pushed back, not destroyed.
struct MongoFree {
  void operator()(mongoc_client_pool_t* p) const { mongoc_client_pool_destroy(p); }
  void operator()(mongoc_database_t* p) const { mongoc_database_destroy(p); }
  void operator()(mongoc_collection_t* p) const { mongoc_collection_destroy(p); }
  void operator()(mongoc_cursor_t* p) const { mongoc_cursor_destroy(p); }
  void operator()(mongoc_uri_t* p) const { mongoc_uri_destroy(p); }
  void operator()(mongoc_client_session_t* p) const { mongoc_client_session_destroy(p); }
  void operator()(mongoc_client_t* p) const { mongoc_client_destroy(p); }
};

using MongoPool = std::unique_ptr<mongoc_client_pool_t, MongoFree>;
using MongoDatabase = std::unique_ptr<mongoc_database_t, MongoFree>;
using MongoCollection = std::unique_ptr<mongoc_collection_t, MongoFree>;
using MongoCursor = std::unique_ptr<mongoc_cursor_t, MongoFree>;
using MongoURI = std::unique_ptr<mongoc_uri_t, MongoFree>;
using MongoSession = std::unique_ptr<mongoc_client_session_t, MongoFree>;
using MongoSingleClient = std::unique_ptr<mongoc_client_t, MongoFree>;

// A borrowed document (bson_t's alignment attribute does not survive template arguments).
struct BsonView {
  // Not owned: it is valid only as long as the cursor or document it came from keeps it.
  const bson_t* doc;
};

// A stack bson_t destroyed with its scope (replies filled by libmongoc).
struct BsonReply {
  // Starting as a valid empty document makes the destructor correct even if no command ever ran.
  // Copying is barred because two copies would free the same buffer. Use one reply per command,
  // since libmongoc initialises it afresh without freeing earlier contents.
  bson_t doc = BSON_INITIALIZER;
  BsonReply() = default;
  BsonReply(const BsonReply&) = delete;
  BsonReply& operator=(const BsonReply&) = delete;
  ~BsonReply() { bson_destroy(&doc); }
  bson_t* Get() { return &doc; }
};

}  // namespace brume::db
