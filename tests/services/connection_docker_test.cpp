// A real Redis server in a podman container: listed by the connection service with the saved
// connection that reaches it, turned into a draft, connected through the "docker" source
// and browsed.
#include <gtest/gtest.h>

#include <thread>

#include "db/redis/redis_client.h"
#include "services/client_fixture.h"
#include "services/connection_fixture.h"
#include "support/podman.h"

namespace brume::servicestest {
namespace {

using testing::PodmanEngine;

// Starts one Redis container on a free loopback port and checks how the service finds it, matches
// it to saved connections and opens it. Container() builds it on the first call and hands the same
// one to later callers, which works because the tests only read from it. DockerService must have
// set the environment before a test calls the service, as the engine is found through DOCKER_HOST.
struct RedisContainer {
  std::string id;  // full engine id
  int port = 0;
};

// One container per test program, seeded with two keys once it answers.
const RedisContainer& Container() {
  // A local static is initialised once, even with several threads. If the lambda throws, the
  // static stays unset and the next call tries again.
  static RedisContainer* made = [] {
    PodmanEngine& engine = PodmanEngine::Shared();
    auto image = engine.ImportRedisImage("localhost/redis-server:7");
    if (!image) throw std::runtime_error(image.error().Message());
    auto* c = new RedisContainer();
    c->port = testing::FreePort().value();
    auto id = engine.Run({"--name", "cache", "-p", "127.0.0.1:" + std::to_string(c->port) + ":6379",
                          "localhost/redis-server:7", "/usr/bin/redis-server", "--bind", "0.0.0.0", "--protected-mode",
                          "no", "--save", "", "--appendonly", "no", "--requirepass", "s3cret"});
    if (!id) throw std::runtime_error(id.error().Message());
    c->id = *id;
    db::Config cfg{.kind = "redis", .host = "127.0.0.1", .port = c->port, .password = "s3cret", .database = "0"};
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The container can be running before Redis accepts connections, so a failed open is retried
    // every 50 ms for up to 20 seconds. A failed seeding is not retried.
    for (;;) {
      auto client = db::RedisClient::Open(Context(), nullptr, cfg);
      if (client) {
        auto seeded = (*client)->Pipeline(Context(), {{"SET", "greeting", "hello"}, {"HSET", "user:1", "name", "ada"}});
        if (!seeded) throw std::runtime_error(seeded.error().Message());
        break;
      }
      // The deadline is checked after a failed attempt, so at least one is made and the error
      // reported is the latest.
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error(client.error().Message());
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return c;
  }();
  return *made;
}

class DockerService : public ::testing::Test {
 protected:
  void SetUp() override {
    // This has to stand before the lines that use the engine.
    BRUME_NEED_PODMAN();
    host_ = std::make_unique<ScopedEnv>("DOCKER_HOST", "unix://" + PodmanEngine::Shared().Socket());
    // An empty home folder keeps the user's own container settings from influencing which engine
    // is found.
    home_ = std::make_unique<ScopedEnv>("HOME", empty_home_.Path().string());
  }
  // Declared before home_ and so destroyed after it: the folder outlives the variable that points
  // to it.
  testing::TempDir empty_home_{"brume-docker-home"};
  std::unique_ptr<ScopedEnv> host_;
  std::unique_ptr<ScopedEnv> home_;
};

TEST_F(DockerService, ListsContainersWithTheirSavedConnectionAndDrafts) {
  const RedisContainer& redis = Container();
  DataRoot root;
  store::Connection tunnelled;
  tunnelled.name = "Through a tunnel";
  tunnelled.kind = "redis";
  tunnelled.host = "127.0.0.1";
  tunnelled.port = redis.port;
  tunnelled.ssh.enabled = true;
  tunnelled.ssh.host = "jump";
  tunnelled.ssh.port = 22;
  tunnelled.sortOrder = 1;
  root.Put(tunnelled);
  store::Connection local = tunnelled;
  local.name = "Local cache";
  local.host = " LOCALHOST ";
  local.ssh = {};
  local.sortOrder = 2;
  std::string local_id = root.Put(local).id;

  auto listed = root.Call("ListDockerContainers");
  ASSERT_TRUE(listed) << listed.error().Message();
  EXPECT_EQ((*listed)["available"], true);
  EXPECT_EQ((*listed)["runtime"], "Podman");
  ASSERT_EQ((*listed)["containers"].size(), 1U);
  const Json& c = (*listed)["containers"][0];
  EXPECT_EQ(c["id"], redis.id.substr(0, 12));
  EXPECT_EQ(c["displayName"], "cache");
  EXPECT_EQ(c["kind"], "redis");
  EXPECT_EQ(c["port"], redis.port);
  EXPECT_EQ(c["hasPassword"], true);
  // The list only says that a password exists. The draft below carries the password itself.
  EXPECT_FALSE(c.contains("password"));
  EXPECT_EQ(c["savedConnectionId"], local_id);

  // The first four characters of the id are enough to find the container.
  auto draft = root.Call("DockerConnectionDraft", {redis.id.substr(0, 4)});
  ASSERT_TRUE(draft) << draft.error().Message();
  EXPECT_EQ((*draft)["id"], "");
  EXPECT_EQ((*draft)["name"], "cache");
  EXPECT_EQ((*draft)["kind"], "redis");
  EXPECT_EQ((*draft)["env"], "local");
  EXPECT_EQ((*draft)["sslMode"], "disable");
  EXPECT_EQ((*draft)["host"], "127.0.0.1");
  EXPECT_EQ((*draft)["port"], redis.port);
  EXPECT_EQ((*draft)["password"], "s3cret");
  EXPECT_EQ((*draft)["database"], "0");
  auto missing = root.Call("DockerConnectionDraft", {"ffffffffffff"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "docker container not found or not running");
}

TEST_F(DockerService, ConnectsThroughTheDockerSourceAndBrowses) {
  const RedisContainer& redis = Container();
  ClientRoot root;
  std::string short_id = redis.id.substr(0, 12);
  auto info = root.Call("Connect", {"docker", redis.id});
  ASSERT_TRUE(info) << info.error().Message();
  // The full id was passed, but the session key uses its first 12 characters, so later calls must
  // use the short form.
  EXPECT_EQ((*info)["key"], "docker:" + short_id);
  EXPECT_EQ((*info)["name"], "cache");
  EXPECT_EQ((*info)["env"], "local");
  EXPECT_EQ((*info)["kind"], "redis");
  EXPECT_EQ((*info)["source"], "docker");
  EXPECT_EQ((*info)["sourceId"], short_id);

  auto dbs = root.Call("ListDatabases", {"docker:" + short_id});
  ASSERT_TRUE(dbs) << dbs.error().Message();
  EXPECT_FALSE(dbs->empty());
  auto found = root.Sessions().Redis(Context(), "docker:" + short_id, "");
  ASSERT_TRUE(found) << found.error().Message();
  auto page = found->conn->ScanKeys(Context(), "*", 0, 100);
  ASSERT_TRUE(page) << page.error().Message();
  std::vector<std::string> keys;
  for (const auto& k : page->keys) keys.push_back(k.key);
  // Redis scans keys in no fixed order, so they are sorted before the comparison.
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"greeting", "user:1"}));

  auto unknown = root.Call("Connect", {"docker", "0123456789ab"});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Message(), "docker container not found or not running");
}

}  // namespace
}  // namespace brume::servicestest
