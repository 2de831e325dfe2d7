// The MongoDB peer answers the commands the client sends the way a server does.
#include <gtest/gtest.h>

#include "support/servers.h"

namespace brume::testing {
namespace {

struct Step {
  const char* db;
  const char* command;
  const char* want;  // a fragment of the canonical reply, or of the error
};

void RunSteps(const MongoServer& server, const std::vector<Step>& steps) {
  for (const auto& step : steps) {
    auto reply = server.Command(step.db, step.command);
    std::string text = reply ? *reply : "ERROR: " + reply.error().message();
    EXPECT_NE(text.find(step.want), std::string::npos) << step.command << "\n got " << text;
  }
}

TEST(MongoPeerTest, SharedServerIsAnInitiatedReplicaSetMember) {
  auto& server = MongoServer::Shared();
  RunSteps(server, {
                       {"admin", R"({"hello": 1})", R"("setName" : "rs0")"},
                       {"admin", R"({"hello": 1})", R"("isWritablePrimary" : true)"},
                       {"admin", R"({"replSetInitiate": {"_id": "rs0"}})", "already initialized"},
                       {"admin", R"({"buildInfo": 1})", R"("version" : "8.0.4")"},
                   });
}

TEST(MongoPeerTest, CommandsOfTheClient) {
  auto server = MongoServer::Start({.standalone = true});
  ASSERT_TRUE(server) << server.error().message();
  RunSteps(**server, {
      {"admin", R"({"hello": 1})", R"("maxWireVersion" : { "$numberInt" : "25" })"},
      {"shop", R"({"insert": "items", "documents": [{"_id": 1, "a": 5, "t": "x"}, {"_id": 2, "a": 7}]})",
       R"("n" : { "$numberInt" : "2" })"},
      {"shop", R"({"insert": "items", "documents": [{"_id": 1}]})", "E11000 duplicate key error collection: shop.items"},
      {"shop", R"({"find": "items", "filter": {"a": {"$gt": 6}}})", R"("_id" : { "$numberInt" : "2" })"},
      {"shop", R"({"find": "items", "sort": {"a": -1}, "projection": {"a": 1, "_id": 0}, "limit": 1})",
       R"("firstBatch" : [ { "a" : { "$numberInt" : "7" } } ])"},
      {"shop", R"({"update": "items", "updates": [{"q": {"_id": 1}, "u": {"$inc": {"a": 1}, "$set": {"b": 2.5}}}]})",
       R"("nModified" : { "$numberInt" : "1" })"},
      {"shop", R"({"find": "items", "filter": {"_id": 1}})",
       R"("a" : { "$numberInt" : "6" }, "t" : "x", "b" : { "$numberDouble" : "2.5" })"},
      {"shop", R"({"update": "items", "updates": [{"q": {"_id": 1}, "u": {"$set": {"_id": 9}}}]})",
       "would modify the immutable field '_id'"},
      {"shop", R"({"count": "items", "query": {}})", R"("n" : { "$numberInt" : "2" })"},
      {"shop", R"({"aggregate": "items", "pipeline": [{"$group": {"_id": null, "s": {"$sum": "$a"}}}], "cursor": {}})",
       R"("s" : { "$numberInt" : "13" })"},
      {"shop", R"({"distinct": "items", "key": "a"})", R"("values" : [ { "$numberInt" : "6" }, { "$numberInt" : "7" } ])"},
      {"shop", R"({"createIndexes": "items", "indexes": [{"key": {"t": 1}, "name": "t_1", "unique": true}]})",
       R"("numIndexesAfter" : { "$numberInt" : "2" })"},
      {"shop", R"({"create": "cheap", "viewOn": "items", "pipeline": [{"$match": {"a": {"$lt": 7}}}]})", R"("ok")"},
      {"shop", R"({"find": "cheap"})", R"("firstBatch" : [ { "_id" : { "$numberInt" : "1" })"},
      {"shop", R"({"listCollections": 1, "filter": {"type": "view"}})", R"("name" : "cheap", "type" : "view")"},
      {"shop", R"({"delete": "items", "deletes": [{"q": {"a": {"$gte": 0}}, "limit": 0}]})", R"("n" : { "$numberInt" : "2" })"},
      {"admin", R"({"listDatabases": 1, "nameOnly": true})", R"({ "name" : "shop" })"},
      {"shop", R"({"noSuchCommand": 1})", "no such command: 'noSuchCommand'"},
  });
}

}  // namespace
}  // namespace brume::testing
