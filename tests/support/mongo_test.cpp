// The MongoDB peer answers the commands the client sends the way a server does.
#include <gtest/gtest.h>

#include <future>

#include <fmt/format.h>

#include "support/servers.h"

namespace brume::testing {
namespace {

// Sends commands to the peer as JSON and looks for fragments in its replies: replica set state,
// the waiting hello, then reads, writes, indexes and views. RunSteps plays its steps in order
// against one server, so later steps build on data that earlier ones left. The first test uses the
// shared server; the others need an uninitiated or a standalone one and start their own. Replies
// are canonical extended JSON, in which the integer 2 reads { "$numberInt" : "2" }, so the wanted
// fragments follow that spelling and spacing.
struct Step {
  const char* db;
  const char* command;
  const char* want;  // a fragment of the canonical reply, or of the error
};

void RunSteps(const MongoServer& server, const std::vector<Step>& steps) {
  for (const auto& step : steps) {
    auto reply = server.Command(step.db, step.command);
    // An error becomes text too, so a step can expect one, such as E11000. A mismatch does not end
    // the run: the remaining steps still execute and may fail as a consequence.
    std::string text = reply ? *reply : "ERROR: " + reply.error().Message();
    EXPECT_NE(text.find(step.want), std::string::npos) << step.command << "\n got " << text;
  }
}

// Launch has already initiated the set, so another replSetInitiate must be refused. The steps
// leave the shared server as they found it.
TEST(MongoPeerTest, SharedServerIsAnInitiatedReplicaSetMember) {
  auto& server = MongoServer::Shared();
  RunSteps(server, {
                       {"admin", R"({"hello": 1})", R"("setName" : "rs0")"},
                       {"admin", R"({"hello": 1})", R"("isWritablePrimary" : true)"},
                       {"admin", R"({"replSetInitiate": {"_id": "rs0"}})", "already initialized"},
                       {"admin", R"({"buildInfo": 1})", R"("version" : "8.0.4")"},
                   });
}

// A monitor's hello that names the topology version it knows and how long it may wait is
// held until the topology changes (or that time passes), as a server holds it; answered at
// once, it makes the monitor ask again without pause.
TEST(MongoPeerTest, AwaitableHelloWaitsForATopologyChange) {
  // Left uninitiated so that the test itself causes the topology change, which moves the counter
  // from 0 to 1.
  auto server = MongoServer::Start({.uninitiated = true});
  ASSERT_TRUE(server) << server.error().Message();
  auto first = (*server)->Command("admin", R"({"hello": 1})");
  ASSERT_TRUE(first) << first.error().Message();
  const std::string oid_key = R"("processId" : { "$oid" : ")";
  size_t at = first->find(oid_key);
  ASSERT_NE(at, std::string::npos) << *first;
  // An object id is 24 hex digits. It is read from the reply because a version counts as known
  // only with the process id of this very peer.
  std::string process_id = first->substr(at + oid_key.size(), 24);
  EXPECT_NE(first->find(R"("counter" : { "$numberLong" : "0" })"), std::string::npos) << *first;
  auto awaitable = [&](int wait_ms) {
    return fmt::format(R"({{"hello": 1, "topologyVersion": {{"processId": {{"$oid": "{}"}}, )"
                       R"("counter": {{"$numberLong": "0"}}}}, "maxAwaitTimeMS": {{"$numberLong": "{}"}}}})",
                       process_id, wait_ms);
  };
  // Waiting far longer than the test runs: only the change can answer it.
  auto held = std::async(std::launch::async, [&] { return (*server)->Command("admin", awaitable(240000)); });
  // Command makes a client per call, so the held hello cannot block this one. Should the
  // initiation reach the peer first, the hello names an outdated version and is answered at once,
  // with the same counter 1.
  auto initiated = (*server)->Command(
      "admin",
      fmt::format(R"({{"replSetInitiate": {{"_id": "rs0", "members": [{{"_id": 0, "host": "127.0.0.1:{}"}}]}}}})",
                  (*server)->Port()));
  ASSERT_TRUE(initiated) << initiated.error().Message();
  auto answered = held.get();
  ASSERT_TRUE(answered) << answered.error().Message();
  EXPECT_NE(answered->find(R"("counter" : { "$numberLong" : "1" })"), std::string::npos) << *answered;
  EXPECT_NE(answered->find(R"("setName" : "rs0")"), std::string::npos) << *answered;
  // A version that is no longer current is answered at once; a current one after its wait.
  for (int wait_ms : {600000, 50}) {
    std::string command = awaitable(wait_ms);
    // The pattern is 18 characters long and matches only the counter: the wait reads "50", and the
    // quote before the 0 rules that out. The first round keeps counter 0, outdated by now, so a
    // peer that held it would stall the test for ten minutes; the second names the current counter
    // 1 and is answered after 50 ms.
    if (wait_ms == 50) command.replace(command.find(R"("$numberLong": "0")"), 18, R"("$numberLong": "1")");
    auto reply = (*server)->Command("admin", command);
    ASSERT_TRUE(reply) << reply.error().Message();
    EXPECT_NE(reply->find(R"("counter" : { "$numberLong" : "1" })"), std::string::npos) << *reply;
  }
}

// Standalone, so the commands run without a replica set; the server is the test's own and starts
// with no data.
TEST(MongoPeerTest, CommandsOfTheClient) {
  auto server = MongoServer::Start({.standalone = true});
  ASSERT_TRUE(server) << server.error().Message();
  // The order matters. Items 1 and 2 start with a = 5 and 7, and the refused duplicate leaves the
  // count at 2. $inc turns 5 into 6, so the sum is 6 + 7 = 13, distinct gives 6 and 7, and the
  // view on a < 7 shows item 1 alone. The index on t joins the one on _id, which makes 2. The
  // delete has limit 0, meaning no limit, and removes both items.
  RunSteps(
      **server,
      {
          {"admin", R"({"hello": 1})", R"("maxWireVersion" : { "$numberInt" : "25" })"},
          {"shop", R"({"insert": "items", "documents": [{"_id": 1, "a": 5, "t": "x"}, {"_id": 2, "a": 7}]})",
           R"("n" : { "$numberInt" : "2" })"},
          {"shop", R"({"insert": "items", "documents": [{"_id": 1}]})",
           "E11000 duplicate key error collection: shop.items"},
          {"shop", R"({"find": "items", "filter": {"a": {"$gt": 6}}})", R"("_id" : { "$numberInt" : "2" })"},
          {"shop", R"({"find": "items", "sort": {"a": -1}, "projection": {"a": 1, "_id": 0}, "limit": 1})",
           R"("firstBatch" : [ { "a" : { "$numberInt" : "7" } } ])"},
          {"shop",
           R"({"update": "items", "updates": [{"q": {"_id": 1}, "u": {"$inc": {"a": 1}, "$set": {"b": 2.5}}}]})",
           R"("nModified" : { "$numberInt" : "1" })"},
          {"shop", R"({"find": "items", "filter": {"_id": 1}})",
           R"("a" : { "$numberInt" : "6" }, "t" : "x", "b" : { "$numberDouble" : "2.5" })"},
          {"shop", R"({"update": "items", "updates": [{"q": {"_id": 1}, "u": {"$set": {"_id": 9}}}]})",
           "would modify the immutable field '_id'"},
          {"shop", R"({"count": "items", "query": {}})", R"("n" : { "$numberInt" : "2" })"},
          {"shop",
           R"({"aggregate": "items", "pipeline": [{"$group": {"_id": null, "s": {"$sum": "$a"}}}], "cursor": {}})",
           R"("s" : { "$numberInt" : "13" })"},
          {"shop", R"({"distinct": "items", "key": "a"})",
           R"("values" : [ { "$numberInt" : "6" }, { "$numberInt" : "7" } ])"},
          {"shop", R"({"createIndexes": "items", "indexes": [{"key": {"t": 1}, "name": "t_1", "unique": true}]})",
           R"("numIndexesAfter" : { "$numberInt" : "2" })"},
          {"shop", R"({"create": "cheap", "viewOn": "items", "pipeline": [{"$match": {"a": {"$lt": 7}}}]})", R"("ok")"},
          {"shop", R"({"find": "cheap"})", R"("firstBatch" : [ { "_id" : { "$numberInt" : "1" })"},
          {"shop", R"({"listCollections": 1, "filter": {"type": "view"}})", R"("name" : "cheap", "type" : "view")"},
          {"shop", R"({"delete": "items", "deletes": [{"q": {"a": {"$gte": 0}}, "limit": 0}]})",
           R"("n" : { "$numberInt" : "2" })"},
          {"admin", R"({"listDatabases": 1, "nameOnly": true})", R"({ "name" : "shop" })"},
          {"shop", R"({"noSuchCommand": 1})", "no such command: 'noSuchCommand'"},
      });
}

}  // namespace
}  // namespace brume::testing
