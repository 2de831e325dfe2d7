// The connection of a MongoDB session to one database: a libmongoc client pool (the pool is
// what libmongoc makes safe for concurrent use) and the database's name. Reads, export,
// write capture and the process list lease a client from it per operation.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <mongoc/mongoc.h>

#include "db/client.h"
#include "db/conn_config.h"
#include "db/mongo/mongo_docs.h"
#include "db/mongo/mongo_handles.h"
#include "mongosh/statement.h"

namespace brume::db {

// libmongoc's one-time set-up, with its logging cut down to warnings; before any client.
void InitMongoc();

// The connection URI of a MongoDB configuration (host and port as configured).
std::string MongoURIString(const Config& cfg);

class MongoClient;

// Connects (through dial when given) and pings; fails with libmongoc's or the TLS set-up's
// error text.
Result<std::shared_ptr<MongoClient>> OpenMongo(const Context& ctx, const DialFunc& dial, const Config& cfg);

// One pooled libmongoc client, returned to the pool when the lease ends.
class MongoLease {
 public:
  MongoLease(mongoc_client_pool_t* pool, std::string_view database);
  ~MongoLease();
  MongoLease(const MongoLease&) = delete;
  MongoLease& operator=(const MongoLease&) = delete;

  mongoc_client_t* Client() const { return client_; }
  mongoc_database_t* Db() const { return db_.get(); }
  MongoCollection Collection(std::string_view name) const;

 private:
  mongoc_client_pool_t* pool_;
  mongoc_client_t* client_;
  MongoDatabase db_;
};

class MongoClient : public Conn {
 public:
  MongoClient(MongoPool pool, std::string name);
  ~MongoClient() override;

  std::string Kind() const override { return "mongodb"; }
  std::string Database() const override { return name_; }
  Result<void> Ping(const Context& ctx) override;
  // Never fails: without the rights to list, the current database alone.
  Result<std::vector<std::string>> ListDatabases(const Context& ctx) override;
  Result<std::vector<TableInfo>> ListTables(const Context& ctx) override;
  void Close() override;

  // A pooled client and this database's handle.
  MongoLease Lease() const;
  // Whether the server takes multi-document transactions (a replica-set member or a
  // router); asked once, then remembered for the client's life.
  bool Transactions(const Context& ctx);

  // One page of a collection (filter, sort, projection, skip, limit of the request).
  Result<DocPage> Find(const Context& ctx, const FindRequest& request);
  Result<std::vector<DocIndex>> ListIndexes(const Context& ctx, std::string_view collection);
  // One result per call, in order; a failing call carries its error and the rest still run,
  // unless ctx ended: the results then end at the call it ended in.
  std::vector<DocResult> RunReads(const Context& ctx, const std::vector<mongosh::Call>& calls, int64_t cap);
  // Every document of an unpaged find, one at a time; fn's error stops the loop.
  Result<void> Each(const Context& ctx, std::string_view collection, const bson_t* filter, const bson_t* opts,
                    const std::function<Result<void>(BsonView)>& fn);

  // The client-certificate file made for libmongoc, removed at Close.
  void SetPemFile(std::string path);

 private:
  // The pool lives until the last holder lets go: other requests may still lease from it
  // while the session closes.
  MongoPool pool_;
  const std::string name_;
  std::once_flag probe_;
  bool tx_ = false;  // written once under probe_

  std::mutex close_mu_;
  // Guarded by close_mu_:
  bool closed_ = false;
  std::string pem_;
};

// Runs a command on the database; reply is always initialised (the caller destroys it).
Result<void> RunMongoCommand(const Context& ctx, mongoc_database_t* db, const bson_t* command, bson_t* reply);

// libmongoc's error as an error value.
Error MongoError(const bson_error_t& error);

}  // namespace brume::db
