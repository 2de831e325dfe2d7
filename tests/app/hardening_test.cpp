// The real program, headless, against hostile frames and files: nothing ends it, refused
// input gets a clear error, and its data stays private to the user.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "app/program.h"
#include "support/wait.h"

namespace brume::apptest {
namespace {

using namespace std::chrono_literals;

mode_t Mode(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

TEST(Hardening, TheDataRootAndTheStoreAreTheUsersAlone) {
  TempRoot root;
  struct Case {
    std::string name;
    bool existing;  // a root left by an earlier version, readable by everyone
  };
  for (const Case& c : {Case{"new root", false}, Case{"existing root", true}}) {
    SCOPED_TRACE(c.name);
    auto home = root.Path() / c.name;
    if (c.existing) {
      std::filesystem::create_directories(home);
      std::filesystem::permissions(home, std::filesystem::perms(0755));
      std::ofstream(home / "brume.db").close();
      std::filesystem::permissions(home / "brume.db", std::filesystem::perms(0644));
    }
    Program program(home);
    auto address = ParseAddress(program.ReadLine());
    ASSERT_TRUE(address) << program.Err();
    Page page(*address);
    // A call that writes to the store, so that its WAL and shared memory exist.
    page.Call("ConnectionService", "SaveConnection",
              {{{"name", "local"}, {"kind", "sqlite"}, {"filePath", "/tmp/x.db"}}});
    EXPECT_EQ(Mode(home), 0700u);
    for (const char* file : {"brume.db", "brume.db-wal", "brume.db-shm"}) {
      SCOPED_TRACE(file);
      ASSERT_TRUE(std::filesystem::exists(home / file));
      EXPECT_EQ(Mode(home / file), 0600u);
    }
    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(20s), std::optional<int>(0));
  }
}

// Memory taken by large statements and answers comes back once the pages have gone:
// nothing the process keeps for good (the SQL log, caches) holds a statement whole.
TEST(Hardening, MemoryComesBackAfterLargeStatementsAndAnswers) {
  TempRoot root;
  Program program(root.Path() / "home");
  auto address = ParseAddress(program.ReadLine());
  ASSERT_TRUE(address) << program.Err();
  std::ofstream(root.Path() / "big.db").close();  // an empty file is an empty database
  std::string key;
  {
    Page page(*address);
    Json saved = page.Call("ConnectionService", "SaveConnection",
                           {{{"name", "big"}, {"kind", "sqlite"}, {"filePath", (root.Path() / "big.db").string()}}});
    ASSERT_TRUE(saved.contains("result")) << saved.dump();
    Json session = page.Call("ClientService", "Connect", {"saved", saved["result"]["id"]});
    ASSERT_TRUE(session.contains("result")) << session.dump();
    key = session["result"]["key"];
    ASSERT_TRUE(page.Call("ClientService", "ExecuteQuery", {key, "", "select 1"}).contains("result"));
  }
  const double before = ResidentMB(program.Pid());
  {
    Page page(*address);
    const std::string large = "select 1 /*" + std::string(10u << 20, 'x') + "*/";
    const std::string wide =
        "with recursive r(i) as (select 1 union all select i + 1 from r where i < 20000) "
        "select i, printf('%0500d', i) from r";
    for (int i = 0; i < 10; i++) {
      SCOPED_TRACE(i);
      ASSERT_TRUE(page.Call("ClientService", "ExecuteQuery", {key, "", large}).contains("result"));
      ASSERT_TRUE(page.Call("ClientService", "ExecuteQuery", {key, "", wide}).contains("result"));
    }
  }
  EXPECT_TRUE(testing::WaitUntil([&] { return ResidentMB(program.Pid()) < before + 64; }, 60s))
      << "resident " << ResidentMB(program.Pid()) << " MB, " << before << " MB before";
  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(20s), std::optional<int>(0));
}

TEST(Hardening, HostileFramesNumbersAndFilesGetErrorsAndTheProgramKeepsServing) {
  TempRoot root;
  Program program(root.Path() / "home");
  auto address = ParseAddress(program.ReadLine());
  ASSERT_TRUE(address) << program.Err();
  Page page(*address);

  // Frames that ended the process: a number beyond a double, 100,000 levels of nesting.
  page.SendRaw(R"({"x":1e400})");
  page.SendRaw(R"({"id":)" + std::string(100000, '[') + std::string(100000, ']') + "}");
  int id = page.NextId();
  Json deep = page.Answer(
      id, fmt::format(R"({{"id":{},"method":{},"args":{}}})", id, shell::MethodID("EngineService", "NewWindow"),
                      std::string(1000, '[') + std::string(1000, ']')));
  EXPECT_EQ(deep["error"], "the frame is nested more than 256 levels deep");

  // Numbers that do not fit where they go are argument errors, never stored garbage.
  struct NumberCase {
    std::string field;
    std::string value;
    std::string error;  // a part of the error
  };
  std::vector<NumberCase> numbers = {
      {"port", "1e300", "number 1e+300 does not fit an integer"},
      {"port", "-1", "port -1 is out of range (1-65535)"},
      {"port", "70000", "port 70000 is out of range (1-65535)"},
      {"sortOrder", "1e20", "number 1e+20 does not fit a 64-bit integer"},
  };
  for (const auto& c : numbers) {
    SCOPED_TRACE(c.field + " " + c.value);
    id = page.NextId();
    Json answer =
        page.Answer(id, fmt::format(R"({{"id":{},"method":{},"args":[{{"name":"n","kind":"postgres","{}":{}}}]}})", id,
                                    shell::MethodID("ConnectionService", "SaveConnection"), c.field, c.value));
    ASSERT_TRUE(answer.contains("error")) << answer.dump();
    EXPECT_NE(answer["error"].get<std::string>().find(c.error), std::string::npos) << answer.dump();
  }
  EXPECT_EQ(page.Call("ConnectionService", "ListConnections", Json::array())["result"], Json::array());

  // Backup files: never read whole when too large or endless, never a raw parser error.
  auto sparse = root.Path() / "huge.brume-backup";
  { std::ofstream(sparse).close(); }
  std::filesystem::resize_file(sparse, 65u << 20);
  auto damaged = root.Path() / "damaged.brume-backup";
  std::ofstream(damaged) << R"({"format":"brume-connections-backup","version":1e400})";
  struct FileCase {
    std::string path;
    std::string error;
  };
  std::vector<FileCase> files = {
      {"/dev/zero", "backup file /dev/zero is not a regular file"},
      {sparse.string(), "backup file is 65.0 MB; the limit is 64 MB"},
      {damaged.string(), "not a valid Brume backup file"},
  };
  for (const auto& c : files) {
    SCOPED_TRACE(c.path);
    for (const char* method : {"InspectConnectionsBackup", "ImportConnectionsBackup"}) {
      Json args = {c.path, "passphrase"};
      if (std::string_view(method) == "ImportConnectionsBackup") args.push_back("skip");
      EXPECT_EQ(page.Call("ConnectionService", method, args)["error"], c.error) << method;
    }
  }
  EXPECT_LT(ResidentMB(program.Pid()), 200);

  EXPECT_EQ(page.Call("EngineService", "NewWindow", {""})["result"], nullptr);
  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(20s), std::optional<int>(0));
}

}  // namespace
}  // namespace brume::apptest
