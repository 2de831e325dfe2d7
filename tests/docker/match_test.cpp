// Image names, ports, environments and socket candidates, as tables of cases.
#include <gtest/gtest.h>

#include "docker/docker.h"
#include "support/scoped_env.h"

namespace brume::docker {
namespace {

using testing::ScopedEnv;

// Checks the rules that discovery uses to read a container, as tables that need no engine. An
// image name gives a kind, the kind and the published ports give the port to connect to, and the
// environment and command give the credentials. The last test covers the step before these, the
// ordered list of sockets to try. Failure messages carry the row's input or name, so a broken rule
// can be traced to its case.
TEST(DockerImage, KindFromImageName) {
  // An empty kind means the image is not taken for a database server. An engine's name inside a
  // longer one can count, as in "app-mariadb", but tools are excluded in spite of it:
  // "mongo-express" gives "".
  struct Case {
    const char* image;
    const char* kind;
  } cases[] = {
      {"postgres:16-alpine", "postgres"},
      {"bitnami/postgresql:15", "postgres"},
      {"localhost:5000/team/mysql", "mysql"},  // the registry port is not a tag
      {"dpage/pgadmin4", ""},                  // a tool, excluded
      {"mariadb:11", "mariadb"},
      {"ghcr.io/acme/app-mariadb:1", "mariadb"},
      {"timescale/timescaledb-ha:pg16", "postgres"},
      {"registry.example/x/postgres-custom", "postgres"},
      {"percona:8", "mysql"},
      {"mongo:7", "mongodb"},
      {"bitnami/mongodb@sha256:abcd", "mongodb"},
      {"mongo-express", ""},
      {"valkey/valkey:8", "redis"},
      {"redis/redis-stack-server:latest", "redis"},
      {"oliver006/redis_exporter", ""},
      {"  REDIS:7  ", "redis"},
      {"nginx:latest", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(EngineFromImage(c.image), c.kind) << c.image;
  // The digest and the tag 8.0 are dropped and the letters lowered. The 5000 stays, because a
  // slash follows it and a tag can stand only after the last slash.
  EXPECT_EQ(ImageRepo("Localhost:5000/Team/MySQL:8.0@sha256:ff"), "localhost:5000/team/mysql");
}

TEST(DockerImage, PortAndKindFromPublishedPorts) {
  struct Case {
    const char* name;
    const char* image;
    // The fields are the host address, the port inside the container, the port on the host and the
    // protocol. A host port of 0 means unpublished, and an empty protocol counts as tcp.
    std::vector<ApiPort> ports;
    // The host port is the one expected. In "loopback first" both entries lead to 5432, and 25432
    // wins for its address although it is listed second. In "default private port wins" 9187 comes
    // first, but 5432 is the engine's own port, so the answer is 5433.
    std::optional<PortMatch> want;
  } cases[] = {
      {"loopback first",
       "postgres:16",
       {{"0.0.0.0", 5432, 15432, "tcp"}, {"127.0.0.1", 5432, 25432, "tcp"}},
       PortMatch{"postgres", 25432}},
      {"default private port wins",
       "postgres",
       {{"", 9187, 9187, "tcp"}, {"", 5432, 5433, "tcp"}},
       PortMatch{"postgres", 5433}},
      {"unknown image by port", "acme/cache:1", {{"0.0.0.0", 6379, 16379, ""}}, PortMatch{"redis", 16379}},
      {"udp and unpublished ignored", "acme/db", {{"0.0.0.0", 3306, 13306, "udp"}, {"", 3306, 0, "tcp"}}, std::nullopt},
      {"excluded tool with a database port", "dpage/pgadmin4", {{"", 5432, 5050, "tcp"}}, std::nullopt},
      {"known image, other port",
       "mysql:8",
       {{"::", 33060, 33060, "tcp"}, {"::", 8080, 8080, "tcp"}},
       PortMatch{"mysql", 8080}},
      {"no ports", "postgres", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = MatchContainer(c.image, c.ports);
    // Stops on a mismatch, so that the comparisons below never read an empty want.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
    if (got) {
      EXPECT_EQ(got->kind, c.want->kind) << c.name;
      EXPECT_EQ(got->port, c.want->port) << c.name;
    }
  }
}

TEST(DockerCredentials, FromEnvironmentAndCommand) {
  struct Case {
    const char* name;
    const char* kind;
    std::vector<std::string> env;
    std::vector<std::string> cmd;
    // In the order user, password, database, params. A blank value counts as unset, so
    // "POSTGRES_USER= " gives way to "bit". A root password makes the user root even when
    // MYSQL_USER is set. MARIADB_ names win over MYSQL_ ones, and REDIS_PASSWORD wins over the
    // command. Spaces inside a redis password given on the command line are kept.
    Credentials want;
  } cases[] = {
      {"postgres user only", "postgres", {"POSTGRES_USER=app"}, {}, {"app", "", "app", ""}},
      {"postgres nothing", "postgres", {}, {}, {"postgres", "", "postgres", ""}},
      {"postgres bitnami",
       "postgres",
       {"POSTGRESQL_USERNAME=bit", "POSTGRESQL_PASSWORD=pw", "POSTGRESQL_DATABASE=shop", "POSTGRES_USER= "},
       {},
       {"bit", "pw", "shop", ""}},
      {"mysql root",
       "mysql",
       {"MYSQL_ROOT_PASSWORD=r00t", "MYSQL_USER=app", "MYSQL_DATABASE=db"},
       {},
       {"root", "r00t", "db", ""}},
      {"mysql app user", "mysql", {"MYSQL_USER=app", "MYSQL_PASSWORD=apw"}, {}, {"app", "apw", "", ""}},
      {"mysql empty allowed",
       "mysql",
       {"MYSQL_ALLOW_EMPTY_PASSWORD=yes", "MYSQL_PASSWORD=x"},
       {},
       {"root", "", "", ""}},
      {"mysql empty refused",
       "mysql",
       {"MYSQL_ALLOW_EMPTY_PASSWORD=no", "MYSQL_PASSWORD=x"},
       {},
       {"root", "x", "", ""}},
      {"mariadb names",
       "mariadb",
       {"MARIADB_ROOT_PASSWORD=m", "MARIADB_DATABASE=maria", "MYSQL_DATABASE=my"},
       {},
       {"root", "m", "maria", ""}},
      {"mongodb root",
       "mongodb",
       {"MONGO_INITDB_ROOT_USERNAME=root", "MONGO_INITDB_ROOT_PASSWORD=p"},
       {},
       {"root", "p", "admin", "directConnection=true"}},
      {"mongodb no user", "mongodb", {}, {}, {"", "", "", "directConnection=true"}},
      {"redis requirepass", "redis", {}, {"redis-server", "--requirepass", " s p "}, {"", " s p ", "0", ""}},
      {"redis requirepass=", "redis", {}, {"redis-server", "--requirepass="}, {"", "", "0", ""}},
      {"redis env first",
       "redis",
       {"REDIS_PASSWORD=env", "REDIS_USER=u"},
       {"--requirepass=cmd"},
       {"u", "env", "0", ""}},
  };
  for (const Case& c : cases) {
    Credentials got = ExtractCredentials(c.kind, ParseEnv(c.env), c.cmd);
    EXPECT_EQ(got.user, c.want.user) << c.name;
    EXPECT_EQ(got.password, c.want.password) << c.name;
    EXPECT_EQ(got.database, c.want.database) << c.name;
    EXPECT_EQ(got.params, c.want.params) << c.name;
  }
}

TEST(DockerCredentials, EnvironmentEntries) {
  // Entries without an equals sign or without a name are dropped. The split is at the first sign,
  // so "B=x=y" gives "x=y". The later "A" replaces the earlier one, and "EMPTY=" stays as an empty
  // value.
  auto env = ParseEnv({"A=1", "noequals", "=x", "B=x=y", "A=2", "EMPTY="});
  EXPECT_EQ(env, (std::map<std::string, std::string>{{"A", "2"}, {"B", "x=y"}, {"EMPTY", ""}}));
  // The text is trimmed and compared without case against accepted words, so "enabled" does not
  // count as true.
  for (const char* yes : {"1", " Y ", "on", "YES", "true"}) EXPECT_TRUE(IsTruthy(yes)) << yes;
  for (const char* no : {"", "0", "no", "enabled"}) EXPECT_FALSE(IsTruthy(no)) << no;
}

TEST(DockerSockets, CandidatesInOrder) {
  ScopedEnv home("HOME", "/home/u");
  {
    // The value is trimmed and loses its scheme. Its path is also one of the usual candidates, so
    // it moves to the front and is left out at its later place, which keeps the count at 10.
    ScopedEnv host("DOCKER_HOST", " unix:///home/u/.orbstack/run/docker.sock ");
    ScopedEnv runtime("XDG_RUNTIME_DIR", "/run/user/1000");
    auto got = DefaultSockets();
    ASSERT_EQ(got.size(), 10U);
    EXPECT_EQ(got[0].path, "/home/u/.orbstack/run/docker.sock");
    EXPECT_EQ(got[0].runtime, "OrbStack");
    EXPECT_EQ(got[1].path, "/home/u/.docker/run/docker.sock");
    EXPECT_EQ(got[2].path, "/var/run/docker.sock");
    EXPECT_EQ(got[3].path, "/home/u/.colima/default/docker.sock");  // OrbStack not twice
    EXPECT_EQ(got[6].runtime, "Podman");
    EXPECT_EQ(got[7].path, "/run/user/1000/podman/podman.sock");
    EXPECT_EQ(got[7].runtime, "Podman");
    EXPECT_EQ(got[8].path, "/run/podman/podman.sock");
    EXPECT_EQ(got[8].runtime, "Podman");
    EXPECT_EQ(got[9].path, "/run/user/1000/docker.sock");
    EXPECT_EQ(got[9].runtime, "Docker");
  }
  {
    // A tcp address names no socket file and adds no candidate. With HOME and XDG_RUNTIME_DIR
    // unset as well, the paths built from them vanish, and only the two fixed ones remain.
    ScopedEnv host("DOCKER_HOST", "tcp://127.0.0.1:2375");
    ScopedEnv no_home("HOME", std::nullopt);
    ScopedEnv no_runtime("XDG_RUNTIME_DIR", std::nullopt);
    auto got = DefaultSockets();
    ASSERT_EQ(got.size(), 2U);
    EXPECT_EQ(got[0].path, "/var/run/docker.sock");
    EXPECT_EQ(got[1].path, "/run/podman/podman.sock");
  }
  struct Case {
    const char* path;
    const char* runtime;
  } cases[] = {{"/x/OrbStack/s", "OrbStack"},
               {"/x/.colima/s", "Colima"},
               {"/h/.rd/docker.sock", "Rancher Desktop"},
               {"/run/podman/podman.sock", "Podman"},
               {"/var/run/docker.sock", "Docker"}};
  // The name is found from a part of the path, whatever its case: "/x/OrbStack/s" here and
  // ".orbstack" above both give "OrbStack".
  for (const Case& c : cases) EXPECT_EQ(RuntimeForPath(c.path), c.runtime) << c.path;
}

}  // namespace
}  // namespace brume::docker
