// EngineService's engines and local instances, called through the bridge as the page calls
// them, with a supervisor on a temporary data root and a real Redis server.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "auth/scripted_authenticator.h"
#include "base/files.h"
#include "base/json.h"
#include "db/duckdb/duckdb.h"
#include "engines/archives.h"
#include "engines/manager.h"
#include "engines/resp.h"
#include "paths/paths.h"
#include "services/connection_fixture.h"
#include "services/engine_service.h"
#include "services/registry.h"
#include "services/services.h"
#include "shell/app.h"
#include "shell/bridge.h"
#include "shell/method_id.h"
#include "store/store.h"
#include "support/duckdb_standin.h"
#include "support/http_peer.h"
#include "support/scoped_env.h"
#include "support/servers.h"

namespace brume::servicestest {
namespace {

using namespace std::chrono_literals;

// A page that also keeps the events it receives.
class EventPage : public Page {
 public:
  // Splits the traffic by the "event" field: events stay here, and answers go on to Page, where
  // Wait finds them by id. The frame is parsed without being consumed, so it is still whole when
  // it is moved to the base class.
  void Send(std::string frame) override {
    Json message = Json::parse(frame);
    if (message.contains("event")) {
      std::lock_guard lock(events_mu_);
      events_.push_back(std::move(message));
      return;
    }
    Page::Send(std::move(frame));
  }

  // The statuses announced with "engine:status" for one instance, in order.
  std::vector<std::string> Statuses(const std::string& id) {
    // Returns a copy made under the lock, because events may arrive on another thread while a test
    // is still comparing the list.
    std::lock_guard lock(events_mu_);
    std::vector<std::string> out;
    for (const auto& e : events_) {
      // Reading e["event"] directly is fine since Send stores only messages that have it; the id
      // goes through value() so that a status without one is skipped instead of throwing.
      if (e["event"] == "engine:status" && e["data"].value("id", "") == id) out.push_back(e["data"]["status"]);
    }
    return out;
  }

 private:
  std::mutex events_mu_;
  std::vector<Json> events_;  // guarded by events_mu_
};

// The window shell as far as the service uses it: the clipboard.
class ClipboardApp : public shell::App {
 public:
  explicit ClipboardApp(shell::Bridge& bridge) : bridge_(bridge) {}
  shell::Bridge& GetBridge() override { return bridge_; }
  void OpenWindow(shell::WindowOptions) override {}
  void ShowWindow(std::string_view) override {}
  void HideWindow(std::string_view) override {}
  void FocusWindow(std::string_view) override {}
  void SetBackground(shell::Rgba) override {}
  void SetClipboardText(std::string_view text) override {
    std::lock_guard lock(mu_);
    // Copies are appended, not overwritten, so a test can tell a second copy of the same text from
    // no copy at all.
    clipboard_.emplace_back(text);
  }
  // Drops the function without running it and says so with false; work posted to the window's
  // thread never happens in these tests.
  bool Dispatch(std::function<void()>) override { return false; }
  void OnStarted(std::function<void()>) override {}
  Result<void> Run() override { return {}; }
  void Quit() override {}

  std::vector<std::string> Clipboard() {
    std::lock_guard lock(mu_);
    return clipboard_;
  }

 private:
  shell::Bridge& bridge_;
  std::mutex mu_;
  std::vector<std::string> clipboard_;  // guarded by mu_
};

// Builds a whole EngineService for each test: real store, real supervisor, scripted authenticator
// and a bridge with one page. Requests go in through Call as JSON frames, and both answers and
// status events come back to page_. Tests also reach into store_, supervisor_ and auth_ directly
// to prepare a state or to check what a call really changed.
class EngineServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = std::make_unique<testing::TempDir>("brume-enginesvc");
    // Has to be set before the store is opened, since the database path on the next lines is
    // worked out from the data root.
    home_env_.emplace("BRUME_HOME", home_->Path().string());
    keychain_env_.emplace("BRUME_KEYCHAIN", "off");
    auto opened = store::Store::Open(paths::MetadataDB());
    // A failure here leaves SetUp early with supervisor_ still null, which is why TearDown tests
    // the pointers before using them.
    ASSERT_TRUE(opened) << opened.error().Message();
    store_ = *opened;
    // The supervisor is given the bridge as well as the store: its "engine:status" announcements
    // travel that way to the attached page.
    supervisor_ = engines::NewManager(store_.get(), &bridge_);
    // The service receives bare pointers and owns none of these objects; the fixture keeps them
    // alive until TearDown is done.
    service_.engines_ = supervisor_.get();
    service_.store_ = store_.get();
    service_.auth_ = &auth_;
    service_.app_ = &app_;
    services::BindAll(bridge_, {.engine = &service_, .connection = &connection_, .client = &client_});
    // The page is attached once the methods are bound, so a frame from it always finds its
    // handler.
    bridge_.Attach(page_);
  }

  void TearDown() override {
    // Takes things down in order of dependence: the bridge, the running servers, the supervisor
    // that uses the store, the store itself, and last the variables that say where the data root
    // is.
    bridge_.Close();
    if (supervisor_) {
      supervisor_->Quiet();
      if (auto views = supervisor_->List(Context::Background())) {
        for (const auto& v : *views) {
          // A stopped instance reports pid 0, so only live servers are stopped. This matters when
          // an assertion ends a test halfway: its Redis process would otherwise outlive the test.
          // A failed stop is ignored so that the remaining servers still get their turn.
          if (v.pid != 0) (void)supervisor_->Stop(Context::Background(), v.id);
        }
      }
      supervisor_.reset();
    }
    if (store_) (void)store_->Close();
    keychain_env_.reset();
    home_env_.reset();
  }

  // Calls EngineService.<method>; the result, or the error text.
  Result<Json> Call(std::string_view method, Json args = Json::array()) {
    // Every call takes a fresh number, 1 for the first, and Wait uses it to pick the matching
    // answer, so a late answer to an earlier call cannot be mistaken for this one.
    int id = ++last_id_;
    Json frame{{"id", id}, {"method", shell::MethodID("EngineService", method)}, {"args", std::move(args)}};
    bridge_.Receive(page_, frame.dump());
    auto answer = page_->Wait(id);
    // Silence and an error answer both become a failed Result. A test that compares the message
    // can tell them apart by the "no answer to" text.
    if (!answer) return Fail("no answer to " + std::string(method));
    if (answer->contains("error")) return Fail((*answer)["error"].get<std::string>());
    // A method that returns nothing gives a successful null here, as DeleteInstance does.
    return (*answer)["result"];
  }

  // A Redis instance on a free port, created through the service.
  Json CreateRedis(const std::string& name = "cache", const std::string& database = "2") {
    // EXPECT is used because ASSERT cannot appear in a function that returns a value. On failure
    // the result is an empty object, so callers read the id with value("id", "") and assert that
    // it is not empty before going on.
    auto port = testing::FreePort();
    EXPECT_TRUE(port) << port.error().Message();
    // Json::array makes the list of one argument explicit; a single object in plain braces can be
    // taken for the object itself instead of a list holding it.
    auto view = Call("CreateInstance", Json::array({Json{{"name", name},
                                                         {"engine", "redis"},
                                                         {"port", port ? *port : 0},
                                                         {"database", database},
                                                         {"autostart", false},
                                                         {"startNow", false}}}));
    EXPECT_TRUE(view) << view.error().Message();
    return view ? *view : Json::object();
  }

  static Result<std::string> Ping(int port) {
    // BRUME_TRY returns early with the error, so a refused connection comes back as a failed
    // Result. The lifecycle test relies on that to show that nothing listens after a stop.
    auto conn = BRUME_TRY(engines::RespConn::Dial(Context::Background(), "127.0.0.1", port, 2000ms, 2000ms));
    auto reply = BRUME_TRY(conn.Do(Context::Background(), {"PING"}));
    return reply.str;
  }

  std::unique_ptr<testing::TempDir> home_;
  std::optional<ScopedEnv> home_env_;
  std::optional<ScopedEnv> keychain_env_;
  std::shared_ptr<store::Store> store_;
  // Declared before app_, which keeps a reference to it and is therefore built after it and
  // destroyed before it.
  shell::Bridge bridge_;
  ClipboardApp app_{bridge_};
  // A prompt succeeds unless an outcome was pushed beforehand, and each pushed outcome answers one
  // prompt. Reasons() keeps growing during a test, so tests compare its size before and after a
  // call.
  testing::ScriptedAuthenticator auth_;
  std::shared_ptr<engines::Manager> supervisor_;
  services::EngineService service_;
  services::ConnectionService connection_;
  services::ClientService client_;
  std::shared_ptr<EventPage> page_ = std::make_shared<EventPage>();
  int last_id_ = 0;
};

TEST_F(EngineServiceTest, ListEnginesFindsTheDebianServers) {
  auto listed = Call("ListEngines");
  ASSERT_TRUE(listed) << listed.error().Message();
  ASSERT_TRUE(listed->is_array());

  // The engine order, for the engines that have a driver here.
  std::vector<std::string> kinds;
  // Compared as a whole list, so a missing engine, an extra one and a changed order all fail.
  for (const auto& e : *listed) kinds.push_back(e["kind"]);
  EXPECT_EQ(kinds, (std::vector<std::string>{"postgres", "mysql", "mariadb", "mongodb", "redis"}));

  std::map<std::string, Json> by_kind;
  for (const auto& e : *listed) by_kind[e["kind"]] = e;
  // The Debian server program, found in its own folder or through a link to it.
  struct Case {
    std::string kind, label, program, version_prefix, hint;
    int port;
    bool whole_server;
  };
  // The versions are prefixes, so a package update from one 15.x to another does not break the
  // test. The PostgreSQL row expects no hint because that engine has builds to download; the other
  // two name the package to install.
  for (const Case& c : std::vector<Case>{
           {"postgres", "PostgreSQL", "/usr/lib/postgresql/15/bin/postgres", "15.", "", 5432, false},
           {"mariadb", "MariaDB", "/usr/sbin/mariadbd", "10.11", "apt install mariadb-server", 3306, false},
           {"redis", "Redis", "/usr/bin/redis-server", "7.", "apt install redis-server", 6379, true},
       }) {
    SCOPED_TRACE(c.kind);
    const Json& e = by_kind[c.kind];
    EXPECT_EQ(e["label"], c.label);
    EXPECT_EQ(e["defaultPort"], c.port);
    EXPECT_EQ(e["wholeServerSnapshots"], c.whole_server);
    EXPECT_EQ(e["installHint"], c.hint);
    bool found = false;
    for (const auto& inst : e["installations"]) {
      std::error_code ec;
      auto program =
          std::filesystem::path(inst["binDir"].get<std::string>()) / std::filesystem::path(c.program).filename();
      // equivalent() compares the files themselves and not their paths, so "postgres" in a folder
      // of links matches /usr/lib/postgresql/15/bin/postgres. With the error_code overload a
      // folder lacking the program gives false instead of throwing. One match is enough, as other
      // installations may be listed beside it.
      if (std::filesystem::equivalent(program, c.program, ec) && inst["source"] == "system" &&
          inst["version"].get<std::string>().starts_with(c.version_prefix)) {
        found = true;
      }
    }
    EXPECT_TRUE(found) << e["installations"].dump();
  }
  // Engines with builds to download list them; none needs an install hint then.
  EXPECT_FALSE(by_kind["postgres"]["downloads"].empty());
  EXPECT_FALSE(by_kind["mysql"]["downloads"].empty());
  EXPECT_EQ(by_kind["mysql"]["installHint"], "");
  EXPECT_FALSE(by_kind["mysql"]["wholeServerSnapshots"]);
  // A build is offered as downloadable only with something to verify it against; the others
  // say why they are not.
  for (const auto& kind : {"postgres", "mysql", "mongodb"}) {
    for (const auto& d : by_kind[kind]["downloads"]) {
      SCOPED_TRACE(d.dump());
      // A SHA-256 digest in hex is 64 characters long, so an empty or cut-off one does not count.
      // A checksum address counts only over https.
      const bool verifiable =
          d["sha256"].get<std::string>().size() == 64 || d["checksumUrl"].get<std::string>().starts_with("https://");
      EXPECT_EQ(d["unavailable"], verifiable ? "" : "no checksum is known for this build");
    }
  }
  // Stricter than the loop above, which also accepts a build that gives a reason: each MongoDB
  // build listed has to be downloadable.
  for (const auto& d : by_kind["mongodb"]["downloads"]) EXPECT_EQ(d["unavailable"], "") << d.dump();
}

TEST_F(EngineServiceTest, RedisInstanceLifecycle) {
  Json created = CreateRedis();
  std::string id = created.value("id", "");
  ASSERT_FALSE(id.empty());
  int port = created["port"];
  EXPECT_EQ(created["engine"], "redis");
  EXPECT_EQ(created["engineLabel"], "Redis");
  EXPECT_EQ(created["status"], "stopped");
  EXPECT_EQ(created["database"], "2");
  // No folder was sent with the request, so the service chose this one from the installations it
  // found.
  EXPECT_EQ(created["binDir"], "/usr/bin");

  auto listed = Call("ListInstances");
  ASSERT_TRUE(listed) << listed.error().Message();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0]["id"], id);
  EXPECT_EQ((*listed)[0]["name"], "cache");

  // The port it took is no longer suggested.
  auto suggested = Call("SuggestPort", {"redis"});
  ASSERT_TRUE(suggested) << suggested.error().Message();
  // Only a lower bound: the default port may be taken by another server on the machine, and then a
  // higher one is suggested.
  EXPECT_GE(suggested->get<int>(), 6379);
  EXPECT_NE(suggested->get<int>(), port);

  auto started = Call("StartInstance", {id});
  ASSERT_TRUE(started) << started.error().Message();
  EXPECT_EQ((*started)["status"], "running");
  // Kept to compare after the restart, where a different pid shows that the process was really
  // replaced.
  int64_t first_pid = (*started)["pid"];
  EXPECT_GT(first_pid, 0);
  EXPECT_EQ(Ping(port).value_or(""), "PONG");
  auto statuses = page_->Statuses(id);
  // Asserted before indexing because size() is unsigned: with a single status, size() - 2 would
  // wrap around to a huge index. The list is read without waiting, so the test also needs the
  // events to reach the page before the answer to StartInstance does.
  ASSERT_GE(statuses.size(), 2u);
  EXPECT_EQ(statuses[statuses.size() - 2], "starting");
  EXPECT_EQ(statuses.back(), "running");

  auto databases = Call("ListInstanceDatabases", {id});
  ASSERT_TRUE(databases) << databases.error().Message();
  // Redis has 16 databases by default, numbered from 0, so index 2 holds the text "2".
  ASSERT_EQ(databases->size(), 16u);
  EXPECT_EQ((*databases)[2], "2");

  auto restarted = Call("RestartInstance", {id});
  ASSERT_TRUE(restarted) << restarted.error().Message();
  EXPECT_EQ((*restarted)["status"], "running");
  EXPECT_NE((*restarted)["pid"].get<int64_t>(), first_pid);
  EXPECT_EQ(Ping(port).value_or(""), "PONG");

  auto stopped = Call("StopInstance", {id});
  ASSERT_TRUE(stopped) << stopped.error().Message();
  EXPECT_EQ((*stopped)["status"], "stopped");
  EXPECT_EQ((*stopped)["pid"], 0);
  // Asks the port itself, so a server that lives on behind a "stopped" status is caught.
  EXPECT_FALSE(Ping(port));
  statuses = page_->Statuses(id);
  ASSERT_GE(statuses.size(), 2u);
  EXPECT_EQ(statuses[statuses.size() - 2], "stopping");
  EXPECT_EQ(statuses.back(), "stopped");

  // The log holds what happened; cleared, it is empty.
  auto logs = Call("GetLogs", {id});
  ASSERT_TRUE(logs) << logs.error().Message();
  ASSERT_TRUE(logs->is_array());
  EXPECT_FALSE(logs->empty());
  ASSERT_TRUE(Call("ClearLogs", {id}));
  // The instance is stopped by now, so no server output can refill the log between clearing and
  // reading it.
  logs = Call("GetLogs", {id});
  ASSERT_TRUE(logs) << logs.error().Message();
  EXPECT_TRUE(logs->is_null() || logs->empty()) << logs->dump();
}

TEST_F(EngineServiceTest, SnapshotsThroughTheBridge) {
  std::string id = CreateRedis().value("id", "");
  ASSERT_FALSE(id.empty());
  // The instance was created without being started; a snapshot needs a running server, and the
  // refusal says what to do.
  auto refused = Call("CreateSnapshot", {id, "early", ""});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "start the instance first");
  ASSERT_TRUE(Call("StartInstance", {id}));

  // Two things are normalised here: the spaces around the name are trimmed, and the database "5"
  // gives way to "whole server", because a Redis snapshot covers all databases at once, as
  // wholeServerSnapshots says in the engine list.
  auto taken = Call("CreateSnapshot", {id, " First ", "5"});
  ASSERT_TRUE(taken) << taken.error().Message();
  EXPECT_EQ((*taken)["name"], "First");
  EXPECT_EQ((*taken)["database"], "whole server");
  EXPECT_EQ((*taken)["instanceId"], id);
  EXPECT_TRUE((*taken)["file"].get<std::string>().ends_with(".rdb"));
  EXPECT_GT((*taken)["size"].get<int64_t>(), 0);
  std::string snap = (*taken)["id"];

  auto listed = Call("ListSnapshots", {id});
  ASSERT_TRUE(listed) << listed.error().Message();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0]["id"], snap);

  // A whole-server restore stops and starts the server, announcing both.
  ASSERT_TRUE(Call("RestoreSnapshot", {snap}));
  auto statuses = page_->Statuses(id);
  // StartInstance has already announced its own statuses, so only the last five belong to the
  // restore. The assertion also keeps end() - 5 inside the list. "starting" is announced twice on
  // this path, and the comparison is exact, so a change in either announcement shows up here.
  ASSERT_GE(statuses.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(statuses.end() - 5, statuses.end()),
            (std::vector<std::string>{"stopping", "stopped", "starting", "starting", "running"}));

  ASSERT_TRUE(Call("DeleteSnapshot", {snap}));
  listed = Call("ListSnapshots", {id});
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->is_null() || listed->empty()) << listed->dump();
  // The id was valid a moment ago; once deleted it has to fail instead of restoring from a
  // leftover record.
  auto gone = Call("RestoreSnapshot", {snap});
  EXPECT_FALSE(gone);
}

TEST_F(EngineServiceTest, DownloadEngineRefusesBuildsItDoesNotList) {
  // Redis publishes no builds; the fetch itself is tested in the engines suite.
  auto answer = Call("DownloadEngine", {"redis", "7.2"});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().Message(), "no download for redis 7.2");
  // For an unknown engine the message names only the engine and not the version, unlike the
  // refusal above for a known engine with an unlisted build.
  answer = Call("DownloadEngine", {"nosuch", "1.0"});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().Message(), "unsupported engine \"nosuch\"");
  // The DuckDB program's digest is not pinned yet: nothing unverified is installed.
  supervisor_->SetDuckDBHost("http://127.0.0.1:1");
  answer = Call("DownloadDuckDB");
  ASSERT_FALSE(answer);
  // The exact text is left open; what counts is that there is one and that the target folder was
  // not created.
  EXPECT_FALSE(answer.error().Message().empty());
  EXPECT_FALSE(std::filesystem::exists(paths::Bin("duckdb", "2.0.1")));
}

TEST_F(EngineServiceTest, DuckDBInstalledFollowsTheProgramLookup) {
  // A named program found on the search path counts; nothing named and nothing installed does not.
  struct Case {
    const char* named;
    bool want;
  } cases[] = {{"", false}, {"sh", true}, {"/nonexistent/duckdb", false}};
  for (const auto& c : cases) {
    // Lives for one round of the loop, so each case starts without the value of the one before.
    // The "sh" case shows that the program found is not examined: any executable of that name on
    // the search path counts as installed.
    ScopedEnv env("BRUME_DUCKDB", c.named);
    auto answer = Call("DuckDBInstalled");
    ASSERT_TRUE(answer) << answer.error().Message();
    EXPECT_EQ(answer->get<bool>(), c.want) << c.named;
  }
  // The program the download installs.
  ScopedEnv env("BRUME_DUCKDB", std::nullopt);
  std::filesystem::path program = std::filesystem::path(paths::Bin("duckdb", "2.0.1")) / "duckdb";
  std::filesystem::create_directories(program.parent_path());
  std::ofstream(program) << "#!/bin/sh\n";
  // A newly written file is not executable, and owner_all adds that permission for its owner. The
  // script does nothing, which is enough here because the lookup does not need a working DuckDB.
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  auto answer = Call("DuckDBInstalled");
  ASSERT_TRUE(answer) << answer.error().Message();
  EXPECT_TRUE(answer->get<bool>());
}

// The DuckDB stand-in zipped as the release ships it: installed through the verified
// download, found by the program lookup and answering a query as DuckDB connections run it.
TEST_F(EngineServiceTest, InstalledDuckDBProgramRunsQueries) {
  ScopedEnv no_override("BRUME_DUCKDB", std::nullopt);
  auto program = ReadFileBytes(testing::DuckDBStandIn());
  ASSERT_TRUE(program) << program.error().Message();
  std::string zip = (home_->Path() / "duckdb.zip").string();
  engines::test::WriteArchive(zip, {{"duckdb", 'f', *program, 0755}}, "zip");
  std::string bytes = ReadFileBytes(zip).value();
  testing::HttpPeer peer;
  peer.Answer(200, bytes);
  // Called on the supervisor directly, with the address and the digest supplied by the test. The
  // digest is computed from the same bytes the peer serves, so verification passes for a genuine
  // reason and is not skipped.
  auto installed = supervisor_->InstallDuckDB(Context::Background(), "2.0.1",
                                              peer.Url() + "/duckdb_cli-linux-amd64.zip", engines::test::Sha256(bytes));
  ASSERT_TRUE(installed) << installed.error().Message();
  // With BRUME_DUCKDB unset, the lookup can only agree with the returned path by finding the
  // installed program itself.
  EXPECT_EQ(db::DuckDBBinary(), *installed);
  auto answer = Call("DuckDBInstalled");
  ASSERT_TRUE(answer) << answer.error().Message();
  EXPECT_TRUE(answer->get<bool>());

  db::Config cfg;
  cfg.kind = "duckdb";
  cfg.file_path = ":memory:";
  auto client = db::OpenDuckDB(Context::Background(), cfg);
  ASSERT_TRUE(client) << client.error().Message();
  auto result = (*client)->Execute(Context::Background(), "SELECT 40 + 2 AS answer", 10);
  ASSERT_TRUE(result) << result.error().Message();
  // A failed statement is reported inside its own result, so a successful Execute does not yet
  // mean that the query worked; the last result's error has to be empty as well.
  ASSERT_EQ(result->back().error, "");
  // Cells arrive as text, so the sum 40 + 2 is compared with "42" and not with a number.
  EXPECT_EQ(result->back().rows.at(0).at(0), "42");
}

TEST_F(EngineServiceTest, CopyLaravelEnvPutsTheReturnedTextOnTheClipboard) {
  Json created = CreateRedis("cache", "3");
  std::string id = created.value("id", "");
  int port = created["port"];
  auto text = Call("CopyLaravelEnv", {id});
  ASSERT_TRUE(text) << text.error().Message();
  // The port and the database number 3 come from the instance created above; a Redis without a
  // password is written as the word null.
  EXPECT_EQ(*text, fmt::format("REDIS_CLIENT=phpredis\nREDIS_HOST=127.0.0.1\nREDIS_PASSWORD=null\nREDIS_PORT={}\n"
                               "REDIS_DB=3\n",
                               port));
  EXPECT_EQ(app_.Clipboard(), std::vector<std::string>{text->get<std::string>()});

  // A failure leaves the clipboard alone; without an application the text is still returned.
  EXPECT_FALSE(Call("CopyLaravelEnv", {"nosuchid"}));
  EXPECT_EQ(app_.Clipboard().size(), 1u);
  // Stays null for the rest of this test; the next test gets a new fixture.
  service_.app_ = nullptr;
  auto again = Call("CopyLaravelEnv", {id});
  ASSERT_TRUE(again) << again.error().Message();
  EXPECT_EQ(*again, *text);
}

TEST_F(EngineServiceTest, UpdateInstanceApprovesOnlyALoweredProtection) {
  std::string id = CreateRedis().value("id", "");
  ASSERT_FALSE(id.empty());
  // Sends the whole settings object, with just the name and the protection varying, so a prompt
  // can only be caused by one of those two.
  auto update = [&](const std::string& name, const std::string& protection) {
    return Call(
        "UpdateInstance",
        {id, Json{{"name", name}, {"port", 0}, {"autostart", false}, {"binDir", ""}, {"protection", protection}}});
  };
  struct Case {
    std::string from, to;
    bool asks;
  };
  // The rows form a chain: each starts at the level the one before it left, beginning with the
  // empty level of a new instance. Moving or removing a row breaks the next one, which the check
  // on c.from reports at once. Going from "locked" to "confirm" asks although some protection
  // remains, while "open" to the empty level does not.
  for (const Case& c : std::vector<Case>{
           {"", "confirm", false},
           {"confirm", "locked", false},
           {"locked", "locked", false},
           {"locked", "", true},
           {"", "locked", false},
           {"locked", "confirm", true},
           {"confirm", "open", true},
           {"open", "", false},
       }) {
    SCOPED_TRACE(c.from + " -> " + c.to);
    auto inst = store_->GetInstance(Context::Background(), id);
    ASSERT_TRUE(inst);
    ASSERT_EQ(inst->protection, c.from);
    // Counted again for each row, since the reasons of earlier rows stay in the list.
    size_t prompts = auth_.Reasons().size();
    auto updated = update("cache", c.to);
    ASSERT_TRUE(updated) << updated.error().Message();
    EXPECT_EQ((*updated)["protection"], c.to);  // an empty level is kept as empty
    EXPECT_EQ(auth_.Reasons().size(), prompts + (c.asks ? 1 : 0));
    if (c.asks) {
      EXPECT_EQ(auth_.Reasons().back(), "Lower protection on cache");
    }
  }

  // A cancelled approval changes nothing, not even the name sent with it.
  ASSERT_TRUE(update("cache", "locked"));
  auth_.Push(Fail(auth::kErrCancelled));
  auto refused = update("renamed", "open");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "brume:auth-cancelled Authentication was cancelled; nothing was changed");
  auto inst = store_->GetInstance(Context::Background(), id);
  ASSERT_TRUE(inst);
  EXPECT_EQ(inst->protection, "locked");
  EXPECT_EQ(inst->name, "cache");

  // An unknown instance asks nothing and fails with the store's error.
  size_t prompts = auth_.Reasons().size();
  // The prompt count stays the same, so the instance is looked up before approval is requested;
  // otherwise the user would confirm a change that cannot happen.
  auto missing = Call("UpdateInstance", {"nosuchid", Json{{"name", "x"}, {"protection", ""}}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "not found");
  EXPECT_EQ(auth_.Reasons().size(), prompts);
}

// Lowering a locked instance takes the lock's own step: the password where a prompt can be
// shown, otherwise its stored name typed; never nothing. Raising or keeping asks nothing.
TEST_F(EngineServiceTest, LoweringALockedInstanceWithoutAnAuthenticatorNeedsTheTypedName) {
  // The name has two words and mixed case so that the row typing "  vault   CACHE " can show that
  // case and extra spaces are ignored.
  std::string id = CreateRedis("Vault Cache").value("id", "");
  ASSERT_FALSE(id.empty());
  const std::string needs =
      "brume:needs-confirmation No password prompt can be shown here. Type \"Vault Cache\" to "
      "apply this change.";
  const std::string cancelled = "brume:auth-cancelled Authentication was cancelled; nothing was changed";
  enum class Prompt { kNone, kUnavailable, kYes, kCancel };
  struct Case {
    std::string name;
    std::string from, to;
    Prompt prompt;              // kNone: no authenticator can prompt; kUnavailable: its prompt cannot be shown
    std::optional<Json> typed;  // nullopt: the argument left out
    std::string error;          // empty: saved
    bool asked;                 // a prompt was shown
  };
  // Two rows deserve care: "Renamed" is refused because the typed text is compared with the stored
  // name and not with the one being saved, and a cancelled prompt is final even when the right
  // name was sent along. Typing the name helps only where no prompt could be shown.
  for (const Case& c : std::vector<Case>{
           {"to confirm, nothing typed", "locked", "confirm", Prompt::kNone, std::nullopt, needs, false},
           {"to open, null sent as the page does before asking", "locked", "open", Prompt::kNone, Json(nullptr), needs,
            false},
           {"to follow tag, empty typed", "locked", "", Prompt::kNone, "", needs, false},
           {"wrong name", "locked", "open", Prompt::kNone, "Vault", needs, false},
           {"the name sent as the new one", "locked", "confirm", Prompt::kNone, "Renamed", needs, false},
           {"prompt cannot be shown, nothing typed", "locked", "open", Prompt::kUnavailable, std::nullopt, needs, true},
           {"right name", "locked", "confirm", Prompt::kNone, "Vault Cache", "", false},
           {"right name, other case and spacing", "locked", "open", Prompt::kNone, "  vault   CACHE ", "", false},
           {"prompt cannot be shown, right name", "locked", "", Prompt::kUnavailable, "Vault Cache", "", true},
           {"password given", "locked", "open", Prompt::kYes, std::nullopt, "", true},
           {"password prompt cancelled, even with the name", "locked", "confirm", Prompt::kCancel, "Vault Cache",
            cancelled, true},
           {"raised", "open", "locked", Prompt::kNone, std::nullopt, "", false},
           {"kept", "locked", "locked", Prompt::kNone, std::nullopt, "", false},
           {"confirm to open, no prompt possible", "confirm", "open", Prompt::kNone, std::nullopt, "", false},
       }) {
    SCOPED_TRACE(c.name);
    // Prompts have to work during this setup, because it sometimes lowers the level itself: the
    // cancelled row leaves the instance locked and the next row starts at "open", so the update
    // below asks and is approved.
    auth_.SetAvailable(true);
    Json base{{"name", "Vault Cache"}, {"port", 0}, {"autostart", false}, {"binDir", ""}, {"protection", c.from}};
    ASSERT_TRUE(Call("UpdateInstance", {id, base}));  // the starting level: raising asks nothing
    auth_.SetAvailable(c.prompt != Prompt::kNone);
    // Pushed after the setup, which might otherwise use up the outcome meant for the tested call.
    // For the same reason the prompts are counted only after this.
    if (c.prompt == Prompt::kUnavailable) auth_.Push(Fail(auth::kErrUnavailable));
    if (c.prompt == Prompt::kCancel) auth_.Push(Fail(auth::kErrCancelled));
    size_t prompts = auth_.Reasons().size();

    // Name and level change in one request, so a refusal has to hold back both; a half-applied
    // save would show as "Renamed" with the old level.
    Json request = base;
    request["name"] = "Renamed";
    request["protection"] = c.to;
    Json args{id, request};
    // Tells an argument left out from one sent as null: nullopt keeps the list at two arguments,
    // while Json(nullptr) adds a third. Both have to be treated as nothing typed.
    if (c.typed) args.push_back(*c.typed);
    auto result = Call("UpdateInstance", args);
    EXPECT_EQ(auth_.Reasons().size(), prompts + (c.asked ? 1 : 0));
    // Read from the store and not from the answer, so the check also holds when the call was
    // refused and returned no instance.
    auto now = store_->GetInstance(Context::Background(), id);
    ASSERT_TRUE(now);
    if (c.error.empty()) {
      ASSERT_TRUE(result) << result.error().Message();
      EXPECT_EQ(now->name, "Renamed");
      EXPECT_EQ(now->protection, c.to);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().Message(), c.error);
      EXPECT_EQ(now->name, "Vault Cache");
      EXPECT_EQ(now->protection, c.from);
    }
  }
  auth_.SetAvailable(true);
}

TEST_F(EngineServiceTest, DeleteInstanceRemovesItsFavoritesAndChangesButKeepsHistory) {
  std::string id = CreateRedis().value("id", "");
  ASSERT_FALSE(id.empty());
  std::string other = CreateRedis("other").value("id", "");
  Context ctx;
  // Both instances get the same favorite, change and history entry, differing only in the key, so
  // a delete that is too wide removes rows of the other one and is noticed.
  for (const std::string& key : {"instance:" + id, "instance:" + other}) {
    ASSERT_TRUE(store_->ToggleFavorite(ctx, key, "0", "", "user:1"));
    ASSERT_TRUE(store_->AddChange(
        ctx, store::ChangeEntry{
                 .connKey = key, .connName = "cache", .source = "grid", .status = "applied", .summary = "SET user:1"}));
    ASSERT_TRUE(store_->AddHistory(ctx, store::HistoryEntry{.connKey = key, .connName = "cache", .sql = "GET a"}));
  }
  std::string data_dir = paths::Instance(id);
  // The folder exists although the server never ran, so its absence after the delete is a real
  // change.
  ASSERT_TRUE(std::filesystem::exists(data_dir));

  auto deleted = Call("DeleteInstance", {id});
  ASSERT_TRUE(deleted) << deleted.error().Message();
  EXPECT_TRUE(deleted->is_null());
  EXPECT_FALSE(std::filesystem::exists(data_dir));
  auto listed = Call("ListInstances");
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0]["id"], other);

  EXPECT_TRUE(store_->ListFavorites(ctx, "instance:" + id, "0").value().empty());
  EXPECT_TRUE(store_->ListChanges(ctx, "instance:" + id, 100).value().empty());
  EXPECT_EQ(store_->ListFavorites(ctx, "instance:" + other, "0").value().size(), 1u);
  EXPECT_EQ(store_->ListChanges(ctx, "instance:" + other, 100).value().size(), 1u);
  // One entry was added for each instance, so two of them means the deleted instance's history is
  // still there.
  EXPECT_EQ(store_->ListHistory(ctx, "", 100).value().size(), 2u);

  // Deleting it again fails with the supervisor's error.
  EXPECT_FALSE(Call("DeleteInstance", {id}));
}

TEST_F(EngineServiceTest, UnknownIdsAndBadInputFail) {
  // Each of these takes a single id and fails on one that does not exist. GetLogs is not among
  // them, as it answers with an empty log for an id it cannot use, which the check further down
  // shows.
  for (const char* method : {"StartInstance", "StopInstance", "RestartInstance", "DeleteInstance", "CopyLaravelEnv",
                             "ListInstanceDatabases", "ClearLogs"}) {
    SCOPED_TRACE(method);
    auto answer = Call(method, {"nosuchid"});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().Message(), "not found");
  }
  // Ids that would lead out of the data root reach no file.
  std::filesystem::path outside = home_->Path() / "outside" / "logs" / "server.log";
  std::filesystem::create_directories(outside.parent_path());
  { std::ofstream(outside) << "keep me\n"; }
  // Joined unchecked to a folder one level below the data root, this id would lead to the file
  // just written. The size stays at 8 bytes, the seven characters of "keep me" and the line break,
  // if nothing truncated it.
  EXPECT_FALSE(Call("ClearLogs", {"../outside"}));
  EXPECT_EQ(std::filesystem::file_size(outside), 8u);
  auto logs = Call("GetLogs", {"../outside"});
  ASSERT_TRUE(logs) << logs.error().Message();
  EXPECT_TRUE(logs->is_null() || logs->empty()) << logs->dump();

  struct Case {
    std::string method;
    Json args;
    std::string error;  // a prefix of the error text
  };
  // The errors come from two layers. Those starting with "EngineService." and the method name are
  // raised while the arguments are converted, counted from 1, before the method runs: a port sent
  // as text is refused and not converted, and UpdateInstance complains about argument 2 without
  // first reporting the unknown id. The others come from the service, after the arguments were
  // accepted.
  for (const Case& c : std::vector<Case>{
           {"CreateInstance", {Json{{"engine", "oracle"}}}, "unsupported engine \"oracle\""},
           {"CreateInstance",
            {Json{{"engine", "redis"}, {"binDir", "/nonexistent"}}},
            "redis-server not found in /nonexistent"},
           {"CreateInstance", {nullptr}, "EngineService.CreateInstance: argument 1:"},
           {"CreateInstance",
            {Json{{"engine", "redis"}, {"port", "6379"}}},
            "EngineService.CreateInstance: argument 1:"},
           {"SuggestPort", {"oracle"}, "unsupported engine \"oracle\""},
           {"StartInstance", {42}, "EngineService.StartInstance: argument 1:"},
           {"StartInstance", {"a", "b"}, "EngineService.StartInstance: expects 1 arguments, got 2"},
           {"UpdateInstance", {"nosuchid", "locked"}, "EngineService.UpdateInstance: argument 2:"},
       }) {
    SCOPED_TRACE(c.method + " " + c.args.dump());
    auto answer = Call(c.method, c.args);
    ASSERT_FALSE(answer);
    // Compared as a prefix because the conversion errors go on with details of the value that did
    // not fit.
    EXPECT_TRUE(answer.error().Message().starts_with(c.error)) << answer.error().Message();
  }
  // Nothing was stored by the refused calls.
  auto listed = Call("ListInstances");
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->empty());
}

}  // namespace
}  // namespace brume::servicestest
