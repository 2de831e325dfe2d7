/*
 * Checks how server and tool programs are found on disk, asked for their version, put in order and
 * labelled by source. Many tests write small shell scripts into a temporary folder that echo a
 * version line, so probes run real processes with known output; some need Debian's PostgreSQL 15,
 * MariaDB and Redis packages on the machine. Version text goes from a program's output through
 * extraction to a major, and numeric comparison then orders the builds. BRUME_HOME stays set after
 * a test, so tests that use the download folder point it at their own folder first.
 */
#include "engines/discover.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "engines/mysql.h"
#include "engines/postgres.h"
#include "engines/redis.h"
#include "paths/paths.h"
#include "support/servers.h"

namespace brume::engines {
namespace {

namespace fs = std::filesystem;

// Writes an executable shell script.
void Script(const fs::path& path, const std::string& body) {
  fs::create_directories(path.parent_path());
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file. A script still open for writing could not be executed on Linux.
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  ::chmod(path.c_str(), 0755);
}

TEST(Versions, CompareNumericallyPartByPart) {
  // want is the sign of a against b. "17.10" beats "17.9" because 10 > 9 as numbers, where text
  // order says the opposite. A missing, empty or non-numeric part counts as 0, so "8.4" equals
  // "8.4.0" and "1..2" equals "1.0.2".
  struct Case {
    const char *a, *b;
    int want;
  } cases[] = {
      {"17.10", "17.9", 1}, {"8.4", "8.4.0", 0}, {"7.0.15", "7.2", -1}, {"10.11.19", "10.11.19", 0},
      {"16", "15.20", 1},   {"x.1", "0.1", 0},   {"1..2", "1.0.2", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CompareVersions(c.a, c.b), c.want) << c.a << " vs " << c.b;
    EXPECT_EQ(CompareVersions(c.b, c.a), -c.want) << c.b << " vs " << c.a;
  }
}

TEST(Versions, ExtractsTheFirstTwoOrThreeNumbers) {
  // At least two numbers joined by a dot are needed, so a lone 7 gives an empty string, and a
  // fourth number is dropped. The first match wins: the Redis line gives 7.0.15, not jemalloc's
  // 5.3.0.
  struct Case {
    const char *output, *want;
  } cases[] = {
      {"postgres (PostgreSQL) 15.20 (Debian 15.20-0+deb12u1)", "15.20"},
      {"Redis server v=7.0.15 sha=00000000:0 malloc=jemalloc-5.3.0", "7.0.15"},
      {"/usr/sbin/mariadbd  Ver 10.11.19-MariaDB-0+deb12u1 for debian-linux-gnu", "10.11.19"},
      {"tool 1.2.3.4", "1.2.3"},
      {"no version here 7", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ExtractVersion(c.output), c.want) << c.output;
  // PostgreSQL's major is one number, MySQL's and Redis's are two. A version with no more parts
  // than that comes back whole.
  EXPECT_EQ(PgMajor("17.12"), "17");
  EXPECT_EQ(PgMajor("17"), "17");
  EXPECT_EQ(MySQLMajor("8.4.13"), "8.4");
  EXPECT_EQ(MySQLMajor("8"), "8");
  EXPECT_EQ(RedisMajor("7.2.5"), "7.2");
}

TEST(Discovery, ExecutablesFollowLinksAndSkipFolders) {
  testing::TempDir dir;
  Script(dir.Path() / "prog", "exit 0");
  fs::create_symlink(dir.Path() / "prog", dir.Path() / "link");
  // Folders normally carry the execute bit too, so a check of permissions alone would accept this
  // one.
  fs::create_directories(dir.Path() / "folder" / "prog");
  std::ofstream(dir.Path() / "plain") << "x";
  EXPECT_TRUE(IsExecutable(dir.File("prog")));
  EXPECT_TRUE(IsExecutable(dir.File("link")));
  EXPECT_FALSE(IsExecutable((dir.Path() / "folder" / "prog").string()));
  EXPECT_FALSE(IsExecutable(dir.File("plain")));
  EXPECT_FALSE(IsExecutable(dir.File("missing")));
}

TEST(Discovery, VersionProbesAreCachedButSlowProgramsAreNot) {
  testing::TempDir dir;
  std::string counter = dir.File("runs");
  // Each start of the program adds a line to the counter file, so its line count is the number of
  // real runs.
  Script(dir.Path() / "quick", "echo run >> '" + counter + "'; echo 'quick 1.2.3'");
  EXPECT_EQ(BinaryVersion(dir.File("quick")), "1.2.3");
  EXPECT_EQ(BinaryVersion(dir.File("quick")), "1.2.3");
  std::ifstream in(counter);
  int runs = 0;
  for (std::string line; std::getline(in, line);) runs++;
  EXPECT_EQ(runs, 1);

  // Hangs on its first run only: the first probe gives up after 5 s, the next one runs it again.
  std::string marker = dir.File("slow-ran");
  // The marker is made before the sleep, so it exists even though the first run is killed. exec
  // turns the shell itself into sleep, so ending the started process ends the hang and leaves no
  // child behind holding the output open.
  Script(dir.Path() / "slow",
         "if [ ! -e '" + marker + "' ]; then touch '" + marker + "'; exec sleep 30; fi; echo 'slow 2.0.0'");
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(BinaryVersion(dir.File("slow")), "");
  auto took = std::chrono::steady_clock::now() - start;
  // The lower bound allows 100 ms of timing slack below the 5 s limit.
  EXPECT_GE(took, std::chrono::milliseconds(4900));
  EXPECT_LT(took, std::chrono::seconds(25));  // not the 30 s hang
  // A cached empty answer would be returned here instead of 2.0.0.
  EXPECT_EQ(BinaryVersion(dir.File("slow")), "2.0.0");
}

TEST(Discovery, CandidateFoldersAreListedOnceUnderTheEarlierPattern) {
  testing::TempDir dir;
  Script(dir.Path() / "real" / "bin" / "srv", "echo 'srv 1.0.0'");
  fs::create_symlink(dir.Path() / "real" / "bin", dir.Path() / "alias");
  fs::create_directories(dir.Path() / "empty" / "bin");
  std::string real = (dir.Path() / "real" / "bin").string(), alias = dir.File("alias");
  // real and alias are the same folder under two names, so the first pattern decides which
  // spelling is kept. empty/bin holds no srv and is left out.
  EXPECT_EQ(CandidateDirs({real, alias, dir.File("empty/bin")}, "srv"), (std::vector<std::string>{real}));
  EXPECT_EQ(CandidateDirs({alias, real}, "srv"), (std::vector<std::string>{alias}));
  EXPECT_EQ(CandidateDirs({dir.File("*/bin")}, "srv"), (std::vector<std::string>{real}));
}

TEST(Discovery, SourcesByFolder) {
  testing::TempDir home;
  ::setenv("BRUME_HOME", home.Path().c_str(), 1);
  EXPECT_EQ(SourceFor(paths::Join({paths::BinRoot("redis"), "7.2.5", "bin"})), "brume");
  EXPECT_EQ(SourceFor("/opt/homebrew/opt/redis/bin"), "homebrew");
  EXPECT_EQ(SourceFor("/usr/local/Cellar/mysql/8.4/bin"), "homebrew");
  // Under /usr/local both Cellar and opt count as Homebrew; a folder that matches none of the
  // known places is "system".
  EXPECT_EQ(SourceFor("/usr/local/opt/mysql/bin"), "homebrew");
  EXPECT_EQ(SourceFor("/Applications/Postgres.app/Contents/Versions/17/bin"), "postgres.app");
  EXPECT_EQ(SourceFor("/usr/lib/postgresql/15/bin"), "system");
}

TEST(Discovery, NewestFirstAndOurOwnBuildFirstAmongEquals) {
  testing::TempDir home;
  ::setenv("BRUME_HOME", home.Path().c_str(), 1);
  testing::TempDir other;
  Script(fs::path(paths::BinRoot("toy")) / "7.0.15" / "bin" / "toyd", "echo 'toyd v=7.0.15'");
  Script(other.Path() / "a" / "toyd", "echo 'toyd v=7.0.15'");
  Script(other.Path() / "b" / "toyd", "echo 'toyd v=7.1.0'");
  // A program whose output holds no version is not a build, so four programs give three results.
  Script(other.Path() / "c" / "toyd", "echo 'no version'");
  auto builds = DiscoverBuilds("toy", "toyd", {other.File("*")}, RedisMajor);
  ASSERT_EQ(builds.size(), 3u);
  EXPECT_EQ(builds[0].version, "7.1.0");
  EXPECT_EQ(builds[0].binDir, other.File("b"));
  // Our build and folder a both report 7.0.15, so the tie goes to ours, but it still ranks below
  // the newer 7.1.0 from elsewhere.
  EXPECT_EQ(builds[1].source, "brume");
  EXPECT_EQ(builds[1].major, "7.0");
  EXPECT_EQ(builds[2].binDir, other.File("a"));
  EXPECT_EQ(builds[2].engine, "toy");
  auto twice = builds;
  twice.push_back(builds[2]);
  EXPECT_EQ(DropDuplicates(twice).size(), 3u);
}

TEST(Discovery, FindsDebianServersWithTheirVersions) {
  testing::TempDir home;
  ::setenv("BRUME_HOME", home.Path().c_str(), 1);
  // A build counts when its program is the package's (a folder of links to it may come first).
  auto find = [](const std::vector<Installation>& builds, const std::string& bin_dir,
                 const std::string& program = "") -> const Installation* {
    // The result points into the vector passed in, which must outlive it. equivalent() compares
    // the files themselves and so sees through links; with the error code a missing program counts
    // as no match instead of throwing.
    for (const auto& b : builds) {
      if (b.binDir == bin_dir) return &b;
      std::error_code ec;
      if (!program.empty() && fs::equivalent(fs::path(b.binDir) / program, fs::path(bin_dir) / program, ec)) return &b;
    }
    return nullptr;
  };

  auto pg = Postgres().Discover();
  const Installation* pg15 = find(pg, "/usr/lib/postgresql/15/bin", "postgres");
  ASSERT_NE(pg15, nullptr) << "PostgreSQL 15 from Debian's postgresql-15 package";
  EXPECT_TRUE(pg15->version.starts_with("15.")) << pg15->version;
  EXPECT_EQ(pg15->major, "15");
  EXPECT_EQ(pg15->source, "system");
  EXPECT_EQ(pg15->engine, "postgres");

  auto maria = MariaDB().Discover();
  const Installation* m = find(maria, "/usr/sbin", "mariadbd");
  ASSERT_NE(m, nullptr) << "mariadbd from Debian's mariadb-server package";
  EXPECT_TRUE(m->version.starts_with("10.11.")) << m->version;
  EXPECT_EQ(m->major, "10.11");
  // Debian's mysqld is MariaDB's server under another name: not a MySQL build.
  EXPECT_EQ(find(MySQL().Discover(), "/usr/sbin"), nullptr);

  auto redis = Redis().Discover();
  const Installation* r = find(redis, "/usr/bin", "redis-server");
  ASSERT_NE(r, nullptr) << "redis-server from Debian's redis-server package";
  EXPECT_TRUE(r->version.starts_with("7.")) << r->version;
  EXPECT_EQ(r->major, RedisMajor(r->version));
}

TEST(Discovery, MariaDBInstallerBesideTheClientsOnLinux) {
  // The server is in /usr/sbin but its installer is in /usr/bin, so the search must look beyond
  // the given folder. An unknown folder gives an empty string, not the system's installer.
  EXPECT_EQ(MariaDB().FindMariaInstallDB("/usr/sbin"), "/usr/bin/mariadb-install-db");
  EXPECT_EQ(MariaDB().FindMariaInstallDB("/nonexistent/bin"), "");
}

TEST(Tools, FirstHitInBinFolderBuildsPatternsThenPath) {
  testing::TempDir dir;
  Script(dir.Path() / "own" / "tool", "exit 0");
  Script(dir.Path() / "build" / "tool", "exit 0");
  Script(dir.Path() / "opt" / "v16" / "tool", "exit 0");
  Script(dir.Path() / "opt" / "v17" / "tool", "exit 0");
  std::vector<Installation> builds = {Installation{.binDir = dir.File("build")}};
  // The same tool exists in several places. Each call takes away the source that answered before,
  // so the next one in the order has to answer.
  EXPECT_EQ(FindTool("tool", dir.File("own"), builds, {dir.File("opt/*")}), dir.File("own/tool"));
  EXPECT_EQ(FindTool("tool", "", builds, {dir.File("opt/*")}), dir.File("build/tool"));
  // These scripts print nothing, so v17 cannot have been preferred over v16 by asking them for a
  // version.
  EXPECT_EQ(FindTool("tool", "", {}, {dir.File("opt/*")}), dir.File("opt/v17/tool"));
  EXPECT_EQ(FindTool("sh", "", {}, {}), LookPath("sh"));
  // Without this, two empty strings would satisfy the comparison above.
  EXPECT_FALSE(LookPath("sh").empty());
  EXPECT_EQ(FindTool("no-such-tool-anywhere", "", {}, {}), "");
}

TEST(Tools, PgToolTakesTheNewestClientAndTheFirstAmongEquals) {
  testing::TempDir dir;
  std::string system_version = BinaryVersion("/usr/lib/postgresql/15/bin/pg_dump");
  ASSERT_FALSE(system_version.empty());
  Script(dir.Path() / "newer" / "pg_dump", "echo 'pg_dump (PostgreSQL) 99.1'");
  Script(dir.Path() / "same" / "pg_dump", "echo 'pg_dump (PostgreSQL) " + system_version + "'");
  Script(dir.Path() / "older" / "pg_dump", "echo 'pg_dump (PostgreSQL) 9.6'");
  Postgres pg;
  EXPECT_EQ(pg.PgTool("pg_dump", dir.File("newer")).value(), dir.File("newer/pg_dump"));
  EXPECT_EQ(pg.PgTool("pg_dump", dir.File("same")).value(), dir.File("same/pg_dump"));
  auto older = pg.PgTool("pg_dump", dir.File("older"));
  ASSERT_TRUE(older);
  // 9.6 is older than 15 as a number, though "9.6" sorts after "15" as text. Other folders may
  // hold the same client, so the version is checked, not the exact path.
  EXPECT_NE(*older, dir.File("older/pg_dump"));
  EXPECT_EQ(BinaryVersion(*older), system_version);
}

TEST(Environment, CleanEnvDropsClientVariablesOnly) {
  ::setenv("PGPORT", "1", 1);
  ::setenv("MYSQL_UNIX_PORT", "/x", 1);
  ::setenv("PGPORTX", "kept", 1);
  auto env = CleanEnv();
  std::vector<std::string> expected;
  // Names are matched up to the "=", which keeps PGPORTX. The order must survive as well, and the
  // test's own environment must hold no other variable that CleanEnv drops.
  for (char** e = environ; *e; e++) {
    std::string entry(*e);
    if (entry.starts_with("PGPORT=") || entry.starts_with("MYSQL_UNIX_PORT=")) continue;
    expected.push_back(entry);
  }
  EXPECT_EQ(env, expected);
  EXPECT_NE(std::find(env.begin(), env.end(), "PGPORTX=kept"), env.end());
  ::unsetenv("PGPORT");
  ::unsetenv("MYSQL_UNIX_PORT");
  ::unsetenv("PGPORTX");
}

TEST(Environment, PrependPath) {
  std::vector<std::string> none = {"A=1"};
  // Without a PATH entry one is added at the end with the usual system folders, so that programs
  // there are still found.
  EXPECT_EQ(PrependPath(none, "/b"), (std::vector<std::string>{"A=1", "PATH=/b:/usr/bin:/bin"}));
  EXPECT_EQ(PrependPath(none, ""), none);
  // Which of two PATH entries a program reads is not certain, so both get the folder.
  EXPECT_EQ(PrependPath({"PATH=/x", "B=2", "PATH=/y"}, "/b"),
            (std::vector<std::string>{"PATH=/b:/x", "B=2", "PATH=/b:/y"}));
}

}  // namespace
}  // namespace brume::engines
