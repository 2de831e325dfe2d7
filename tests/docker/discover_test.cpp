// Discovery against a real container engine: podman's Docker-compatible API service with
// containers made from local images that carry the environments and published ports of
// database servers.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>

#include "docker/docker.h"
#include "support/podman.h"
#include "support/scoped_env.h"
#include "support/servers.h"

namespace brume::docker {
namespace {

namespace fs = std::filesystem;
using testing::PodmanEngine;
using testing::ScopedEnv;

// A socket file with nobody listening: connecting is refused.
void MakeRefusingSocket(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // sun_path is a short fixed array. snprintf stays within it and ends it with a zero, but a
  // longer path would be cut, so callers need a short one.
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Closing the descriptor does not remove the file. The path still exists and refuses, which is a
  // different case from a path that is missing.
  close(fd);
}

// What the tests must know about the containers: the host ports picked at run time, and the full
// id of the first PostgreSQL container for the lookups by id.
struct Fleet {
  std::string pg_id;
  int pg_port = 0, mysql_port = 0, maria_port = 0, redis_port = 0, mongo_port = 0, pg2_port = 0;
};

// The containers are started once and shared by the tests, which only read them. Each test gets an
// empty home directory of its own, so that sockets below the real one cannot be found.
class DockerDiscovery : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Leaves fleet_ null, so SetUp has to ask for podman before it asserts the pointer.
    if (PodmanEngine::Unusable()) return;
    PodmanEngine& engine = PodmanEngine::Shared();
    // Each name is a tag on the same busybox image. Discovery is judged on names, ports,
    // environments and commands, so no database has to run.
    for (const char* image : {"localhost/postgres:16", "localhost/mysql:8", "localhost/mongo:7",
                              "localhost/acme/cache:1", "localhost/adminer:4"}) {
      auto tagged = engine.Podman({"tag", "localhost/busybox:latest", image});
      ASSERT_TRUE(tagged) << tagged.error().Message();
    }
    fleet_ = new Fleet();
    auto port = [] { return testing::FreePort().value(); };
    // A failed start is recorded and gives an empty id, so the other containers are still started.
    // Their "sleep 600" keeps them up for ten minutes, and the tests must be done with them by
    // then.
    auto run = [&](std::vector<std::string> args) {
      auto id = engine.Run(args);
      EXPECT_TRUE(id) << id.error().Message();
      return id.value_or("");
    };
    fleet_->pg_port = port();
    // The service label has spaces around "db", and the tests expect them trimmed. No database is
    // named in the environment, so it has to fall back to the user, "app".
    fleet_->pg_id =
        run({"--name", "shop-db-1", "--label", "com.docker.compose.project=shop", "--label",
             "com.docker.compose.service= db ", "-e", "POSTGRES_USER=app", "-e", "POSTGRES_PASSWORD=pw", "-p",
             "127.0.0.1:" + std::to_string(fleet_->pg_port) + ":5432", "localhost/postgres:16", "/bin/sleep", "600"});
    fleet_->pg2_port = port();
    // The same project and service as the first, so both show as "shop / db" and only the port can
    // order them. With no environment given, user and database both become "postgres", without a
    // password.
    run({"--name", "shop-db-2", "--label", "com.docker.compose.project=shop", "--label",
         "com.docker.compose.service=db", "-p", "127.0.0.1:" + std::to_string(fleet_->pg2_port) + ":5432",
         "localhost/postgres:16", "/bin/sleep", "600"});
    fleet_->mysql_port = port();
    // The capital letter tests the sorting: compared by bytes, "Beta" would come before "alpha",
    // since 'B' is 66 and 'a' is 97.
    run({"--name", "Beta", "-e", "MYSQL_ROOT_PASSWORD=r00t", "-e", "MYSQL_DATABASE=app", "-p",
         "127.0.0.1:" + std::to_string(fleet_->mysql_port) + ":3306", "localhost/mysql:8", "/bin/sleep", "600"});
    fleet_->maria_port = port();
    // The image is named mysql, but the MARIADB_ variable has to turn the reported kind into
    // "mariadb".
    run({"--name", "alpha", "-e", "MARIADB_ROOT_PASSWORD=m", "-p",
         "127.0.0.1:" + std::to_string(fleet_->maria_port) + ":3306", "localhost/mysql:8", "/bin/sleep", "600"});
    fleet_->redis_port = port();
    // The image name says nothing of the engine, so the container port 6379 has to. The shell
    // takes the words after its script as $0 and $1 and does nothing with them, yet they are part
    // of the container's command, where the password is looked up.
    run({"--name", "cache", "-p", "127.0.0.1:" + std::to_string(fleet_->redis_port) + ":6379", "localhost/acme/cache:1",
         "/bin/sh", "-c", "sleep 600", "--requirepass", "s3cret"});
    fleet_->mongo_port = port();
    run({"--name", "mongo", "-e", "MONGO_INITDB_ROOT_USERNAME=root", "-e", "MONGO_INITDB_ROOT_PASSWORD=mpw", "-p",
         "127.0.0.1:" + std::to_string(fleet_->mongo_port) + ":27017", "localhost/mongo:7", "/bin/sleep", "600"});
    // Not servers: a tool publishing a database port, a stopped database, one without ports.
    run({"--name", "adminer", "-p", "127.0.0.1:" + std::to_string(port()) + ":5432", "localhost/adminer:4",
         "/bin/sleep", "600"});
    run({"--name", "stopped-db", "-p", "127.0.0.1:" + std::to_string(port()) + ":5432", "localhost/postgres:16",
         "/bin/sh", "-c", "exit 0"});
    run({"--name", "unpublished", "localhost/postgres:16", "/bin/sleep", "600"});
  }
  static void TearDownTestSuite() {
    // Frees only the record and does not stop the containers. The pointer is null when podman was
    // unusable, and delete accepts that.
    delete fleet_;
    fleet_ = nullptr;
  }

  void SetUp() override {
    BRUME_NEED_PODMAN();
    ASSERT_NE(fleet_, nullptr);
    home_ = std::make_unique<testing::TempDir>("brume-docker-home");
  }

  std::string Socket() { return PodmanEngine::Shared().Socket(); }

  static Fleet* fleet_;
  std::unique_ptr<testing::TempDir> home_;
};

Fleet* DockerDiscovery::fleet_ = nullptr;

TEST_F(DockerDiscovery, ListsDatabaseContainersWithKindsPortsAndCredentials) {
  ScopedEnv home("HOME", home_->Path().string());
  ScopedEnv host("DOCKER_HOST", "unix://" + Socket());
  DiscoveryResult result = Discover(Context::Background());
  ASSERT_TRUE(result.available);
  // The name comes from the socket's path and not from the engine: the same engine reached through
  // a docker.sock path is reported as "Docker" in RefusingSocketPassesToTheNextCandidate.
  EXPECT_EQ(result.runtime, "Podman");

  struct Want {
    std::string display, kind, user, database;
    int port;
    bool hasPassword;
  };
  // By display name without case; the two "shop / db" containers by port.
  std::vector<Want> want = {
      {"alpha", "mariadb", "root", "", fleet_->maria_port, true},
      {"Beta", "mysql", "root", "app", fleet_->mysql_port, true},
      {"cache", "redis", "", "0", fleet_->redis_port, true},
      {"mongo", "mongodb", "root", "admin", fleet_->mongo_port, true},
  };
  Want first{"shop / db", "postgres", "app", "app", fleet_->pg_port, true};
  Want second{"shop / db", "postgres", "postgres", "postgres", fleet_->pg2_port, false};
  // The ports are picked at run time, so the order of the pair is known only now. With 41000 for
  // the first and 40000 for the second, they are swapped.
  if (second.port < first.port) std::swap(first, second);
  want.push_back(first);
  want.push_back(second);

  // Has to stop the test on a mismatch, because the loop indexes both lists by want.size(). The
  // exact count also shows that adminer, stopped-db and unpublished were left out.
  ASSERT_EQ(result.containers.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    const Container& c = result.containers[i];
    EXPECT_EQ(c.displayName, want[i].display) << i;
    EXPECT_EQ(c.kind, want[i].kind) << c.displayName;
    EXPECT_EQ(c.port, want[i].port) << c.displayName;
    EXPECT_EQ(c.user, want[i].user) << c.displayName;
    EXPECT_EQ(c.database, want[i].database) << c.displayName;
    EXPECT_EQ(c.hasPassword, want[i].hasPassword) << c.displayName;
    EXPECT_EQ(c.host, "127.0.0.1");
    EXPECT_EQ(c.runtime, "Podman");
    EXPECT_EQ(c.id.size(), 12U);
    EXPECT_TRUE(c.status.starts_with("Up")) << c.status;
    EXPECT_TRUE(c.savedConnectionId.empty());
  }
  // Places 4 and 5 hold the two "shop / db" entries in either order, so the port tells which one
  // is the first container.
  const Container& pg = result.containers[4].port == fleet_->pg_port ? result.containers[4] : result.containers[5];
  EXPECT_EQ(pg.containerName, "shop-db-1");
  EXPECT_EQ(pg.composeProject, "shop");
  EXPECT_EQ(pg.composeService, "db");
  EXPECT_EQ(pg.image, "localhost/postgres:16");
}

TEST_F(DockerDiscovery, ResolveGivesPasswordsAndMatchesIdForms) {
  ScopedEnv home("HOME", home_->Path().string());
  ScopedEnv host("DOCKER_HOST", "unix://" + Socket());
  const std::string& full = fleet_->pg_id;
  ASSERT_EQ(full.size(), 64U);
  // The full id, two shorter prefixes and a padded prefix all have to reach the same container.
  // The answer carries the 12-character form whichever was asked for.
  for (std::string id : {full, full.substr(0, 12), full.substr(0, 5), " " + full.substr(0, 12) + " "}) {
    auto t = Resolve(Context::Background(), id);
    ASSERT_TRUE(t) << id << ": " << t.error().Message();
    EXPECT_EQ(t->container.id, full.substr(0, 12));
    // Discover only reports that there is a password, through hasPassword; the value itself comes
    // from Resolve.
    EXPECT_EQ(t->password, "pw");
    EXPECT_EQ(t->params, "");
  }
  // An empty text is a prefix of every id, so blank input has to be refused before matching or it
  // would pick some container. The last id contains "zz", which cannot occur in a hexadecimal id.
  for (std::string id : {"", "   ", "0000000000zz"}) {
    auto t = Resolve(Context::Background(), id);
    ASSERT_FALSE(t) << id;
    EXPECT_EQ(t.error().Message(), "docker container not found or not running");
  }
  // Fleet keeps no ids for these two, so they are taken from a discovery.
  auto discovered = Discover(Context::Background());
  for (const Container& c : discovered.containers) {
    if (c.kind != "redis" && c.kind != "mongodb") continue;
    auto t = Resolve(Context::Background(), c.id);
    ASSERT_TRUE(t) << t.error().Message();
    // The redis password comes from the container's command and the mongodb one from its
    // environment, so both sources are covered.
    EXPECT_EQ(t->password, c.kind == "redis" ? "s3cret" : "mpw");
    EXPECT_EQ(t->params, c.kind == "mongodb" ? "directConnection=true" : "");
  }
}

TEST_F(DockerDiscovery, RefusingSocketPassesToTheNextCandidate) {
  std::string refused = (home_->Path() / "refused.sock").string();
  MakeRefusingSocket(refused);
  ScopedEnv home("HOME", home_->Path().string());
  {
    // Alone, the refusing socket gives an engine that is not available, and nothing to resolve.
    ScopedEnv host("DOCKER_HOST", "unix://" + refused);
    DiscoveryResult none = Discover(Context::Background());
    EXPECT_FALSE(none.available);
    EXPECT_EQ(none.runtime, "");
    EXPECT_TRUE(none.containers.empty());
    // The id is a real one, but no engine answers. The text is the same as for an unknown id, so a
    // caller cannot tell the two cases apart.
    auto t = Resolve(Context::Background(), fleet_->pg_id);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().Message(), "docker container not found or not running");
  }
  // With the engine at ~/.docker/run/docker.sock, that next candidate answers as "Docker".
  fs::create_directories(home_->Path() / ".docker/run");
  // The link lies in this test's own home directory and leads to the live podman socket, so no
  // real Docker engine is involved.
  fs::create_symlink(Socket(), home_->Path() / ".docker/run/docker.sock");
  // The refusing socket is still the first candidate, and a refused connection must move the
  // search on and not end it.
  ScopedEnv host("DOCKER_HOST", "unix://" + refused);
  DiscoveryResult result = Discover(Context::Background());
  EXPECT_TRUE(result.available);
  EXPECT_EQ(result.runtime, "Docker");
  EXPECT_EQ(result.containers.size(), 6U);
}

TEST_F(DockerDiscovery, MissingSocketsAreSkipped) {
  ScopedEnv home("HOME", home_->Path().string());
  ScopedEnv host("DOCKER_HOST", "unix://" + (home_->Path() / "absent.sock").string());
  // This candidate is a fixed path that a changed HOME cannot hide, so an engine there would
  // answer and the expectation below would not hold.
  if (fs::exists("/var/run/docker.sock")) GTEST_SKIP() << "this machine runs a Docker engine";
  DiscoveryResult result = Discover(Context::Background());
  EXPECT_FALSE(result.available);
}

}  // namespace
}  // namespace brume::docker
