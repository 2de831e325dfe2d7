// Process lifecycle on the stand-in server: failure paths real servers cannot show on demand.
#include <signal.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "engines/runtime.h"
#include "fixture.h"

namespace brume::engines::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

class LifecycleTest : public EnginesTest {};

TEST_F(LifecycleTest, StartStopAndStatusEvents) {
  auto view = CreateFake("ready");
  std::vector<std::string> disconnected;
  std::mutex mu;
  // The callback may run on another thread, so the list is guarded by mu here and where it is read
  // below.
  manager_->SetBeforeDisconnect([&](const std::string& id) {
    std::lock_guard lock(mu);
    disconnected.push_back(id);
  });
  // Change callbacks run in tasks of their own that may outlive this test.
  auto changes = std::make_shared<std::atomic<int>>(0);
  // The counter is captured by value as a shared pointer, so a late callback still has something
  // valid to increment.
  manager_->SetOnChange([changes] { (*changes)++; });

  auto started = manager_->Start(Context::Background(), view.id);
  ASSERT_TRUE(started) << started.error().Message();
  EXPECT_EQ(started->status, "running");
  EXPECT_GT(started->pid, 0);
  EXPECT_GT(started->startedAt, 0);
  EXPECT_FALSE(started->adopted);
  EXPECT_TRUE(PidAlive(started->pid));
  // Adoption after a relaunch depends on this process name, so it is checked on a real process
  // here.
  EXPECT_EQ(ProcessName(started->pid), "fake-server");
  // Own process group.
  EXPECT_EQ(::getpgid(static_cast<pid_t>(started->pid)), started->pid);

  // Starting a running instance changes nothing and writes nothing.
  std::string log_before = ReadFile(paths::InstanceLog(view.id));
  // Both the PID and the log text are compared: a second server, or even an extra log line, would
  // show.
  auto again = manager_->Start(Context::Background(), view.id);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->pid, started->pid);
  EXPECT_EQ(ReadFile(paths::InstanceLog(view.id)), log_before);

  auto stopped = manager_->Stop(Context::Background(), view.id);
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->status, "stopped");
  EXPECT_EQ(stopped->pid, 0);
  EXPECT_EQ(stopped->startedAt, 0);
  EXPECT_TRUE(WaitUntil([&] { return !PidAlive(started->pid); }));
  {
    std::lock_guard lock(mu);
    // Exactly one call is expected: the stop announces the disconnect, while neither of the two
    // starts does.
    EXPECT_EQ(disconnected, std::vector<std::string>{view.id});
  }
  // The leading "stopped" comes from Create. One start announces "starting" twice, and the
  // repeated Start adds nothing, or a further status would follow "running".
  EXPECT_EQ(emitter_.Statuses(view.id),
            (std::vector<std::string>{"stopped", "starting", "starting", "running", "stopping", "stopped"}));
  // The callbacks run in their own time, so the count is polled and only a lower bound is
  // required.
  EXPECT_TRUE(WaitUntil([&] { return changes->load() >= 5; }));

  std::string log;
  // Waits for the supervisor's closing line before looking for the others. The search is
  // case-sensitive, so the server's own "fake server stopped" does not satisfy it.
  ASSERT_TRUE(WaitUntil([&] {
    log = ReadFile(paths::InstanceLog(view.id));
    return log.find("Server stopped") != std::string::npos;
  })) << log;
  for (std::string line : {"Initializing data directory", "Data directory initialized",
                           "Starting Fake 1.0.0 on 127.0.0.1:", "Ready — accepting connections on port",
                           "Stopping (terminated)", "fake server stopped"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
  // Lines reach the buffer and the interface through the follower.
  ASSERT_TRUE(WaitUntil([&] {
    // The file already holds the line, but the buffer is filled separately, so it gets its own
    // wait. The first match decides: it must be tagged as standard output and carry a time.
    for (const auto& l : manager_->Logs(view.id)) {
      if (l.text == "fake server stopped") return l.stream == "out" && l.t > 0;
    }
    return false;
  }));
  bool batch_seen = false;
  // Every log event must belong to this instance and carry at least one line; batch_seen keeps the
  // loop from passing with no log event at all.
  for (const auto& e : emitter_.Events()) {
    if (e.name != "engine:logs") continue;
    auto batch = e.payload.get<LogBatch>();
    EXPECT_EQ(batch.instanceId, view.id);
    EXPECT_FALSE(batch.lines.empty());
    batch_seen = true;
  }
  EXPECT_TRUE(batch_seen);

  // Restart gives a new process; Delete stops it and removes everything.
  auto restarted = manager_->Restart(Context::Background(), view.id);
  ASSERT_TRUE(restarted) << restarted.error().Message();
  EXPECT_EQ(restarted->status, "running");
  int64_t pid = restarted->pid;
  ASSERT_TRUE(manager_->Delete(Context::Background(), view.id));
  EXPECT_TRUE(WaitUntil([&] { return !PidAlive(pid); }));
  EXPECT_FALSE(std::filesystem::exists(paths::Instance(view.id)));
  // After Delete the instance is unknown to Get, which reports not found and not a stopped view.
  EXPECT_TRUE(manager_->Get(Context::Background(), view.id).error().Is(store::kErrNotFound));
  EXPECT_EQ(emitter_.Statuses(view.id).back(), "stopped");
}

TEST_F(LifecycleTest, ServerThatExitsOnItsOwnShowsError) {
  auto view = CreateFake("exit_later");
  auto started = manager_->Start(Context::Background(), view.id);
  ASSERT_TRUE(started) << started.error().Message();
  ASSERT_EQ(started->status, "running");
  // It gives up once running, on a signal of its own: no stop was asked of it.
  ASSERT_EQ(::kill(static_cast<pid_t>(started->pid), SIGUSR1), 0);
  // The server looks at its flag after each poll of at most 50 ms, and the supervisor notices the
  // exit on another thread, so the status is awaited.
  ASSERT_TRUE(WaitUntil([&] { return StatusOf(*manager_, view.id) == "error"; }));
  auto after = manager_->Get(Context::Background(), view.id).value();
  EXPECT_EQ(after.error, "server exited unexpectedly: exit status 3");
  EXPECT_EQ(after.pid, 0);
  // The log keeps the server's last lines and the supervisor's verdict.
  ASSERT_TRUE(WaitUntil([&] {
    // The status can turn to "error" before the last lines reach the buffer; the verdict is the
    // final line, so waiting for it means the tail is complete.
    auto lines = manager_->Logs(view.id);
    return !lines.empty() && lines.back().text.ends_with("server exited unexpectedly: exit status 3");
  }));
  auto lines = manager_->Logs(view.id);
  std::vector<std::string> tail;
  // Takes the last four lines. The size is tested first because subtracting 4 from a smaller
  // unsigned size would wrap around to a huge index.
  for (size_t i = lines.size() >= 4 ? lines.size() - 4 : 0; i < lines.size(); i++) {
    tail.push_back(lines[i].stream + ":" + (lines[i].stream == "sys" ? lines[i].text.substr(21) : lines[i].text));
  }
  EXPECT_EQ(tail, (std::vector<std::string>{"out:last words one", "out:last words two", "err:PANIC: giving up",
                                            "sys:server exited unexpectedly: exit status 3"}));
}

TEST_F(LifecycleTest, ServerThatDiesDuringStartup) {
  auto view = CreateFake("exit_early");
  auto started = manager_->Start(Context::Background(), view.id);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().Message(), "server exited during startup (exit status 2) — see Logs");
  auto after = manager_->Get(Context::Background(), view.id).value();
  EXPECT_EQ(after.status, "error");
  // The message returned by Start is also kept on the instance, so a later Get shows the same
  // cause.
  EXPECT_EQ(after.error, started.error().Message());
  EXPECT_EQ(after.pid, 0);
  EXPECT_NE(ReadFile(paths::InstanceLog(view.id)).find("FATAL: could not start"), std::string::npos);
}

TEST_F(LifecycleTest, CancelledWaitStopsTheServer) {
  auto view = CreateFake("never_ready");
  // The 800 ms cover the whole start, including the initialisation of the data folder, after which
  // the server runs but never listens.
  auto [ctx, cancel] = WithTimeout(Context::Background(), milliseconds(800));
  auto start = std::chrono::steady_clock::now();
  auto started = manager_->Start(ctx, view.id);
  cancel();
  ASSERT_FALSE(started);
  EXPECT_LT(std::chrono::steady_clock::now() - start, seconds(45));  // not the 90 s wait for ready
  // It ended cleanly on the stop signal, so no exit result is added.
  EXPECT_EQ(started.error().Message(), "context deadline exceeded");
  EXPECT_TRUE(started.error().Is(kDeadlineExceeded));
  auto after = manager_->Get(Context::Background(), view.id).value();
  // A start cut short by its context counts as an error, not as a stop, even though the server was
  // ended on purpose.
  EXPECT_EQ(after.status, "error");
  EXPECT_EQ(after.pid, 0);
}

TEST_F(LifecycleTest, FailedInitialisationRemovesTheDataFolder) {
  auto view = CreateFake("init_fail");
  auto started = manager_->Start(Context::Background(), view.id);
  ASSERT_FALSE(started);
  // The script prints an error line and then a hint. The message must quote the error line and not
  // simply the last one, with the exit status after it.
  EXPECT_EQ(started.error().Message(),
            "initialize data directory: fake-init: error: cannot be run as root (exit status 1)");
  // The script had already written a partial file there; leaving it would put a half-made folder
  // in the way of the next start.
  EXPECT_FALSE(std::filesystem::exists(paths::InstanceData(view.id)));
  std::string log = ReadFile(paths::InstanceLog(view.id));
  EXPECT_NE(log.find("init failing"), std::string::npos) << log;
  EXPECT_NE(log.find("Start failed: initialize data directory: fake-init: error"), std::string::npos) << log;

  // A tool that says nothing: the exit status is all there is.
  auto quiet = CreateFake("init_quiet");
  // Without any output to quote, the exit status stands alone and loses its parentheses.
  auto failed = manager_->Start(Context::Background(), quiet.id);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "initialize data directory: exit status 3");
}

// Create & Start that fails removes the service it made: a second try on the same port is
// not refused as taken by it, and the cause is in the error.
TEST_F(LifecycleTest, FailedCreateAndStartLeavesNothingBehind) {
  // Kept in a variable because both attempts must use the same port.
  const int port = Port();
  auto failed = manager_->Create(
      Context::Background(),
      CreateRequest{.name = "first", .engine = "fake", .port = port, .database = "init_fail", .startNow = true});
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().Message().find("cannot be run as root"), std::string::npos) << failed.error().Message();
  auto listed = manager_->List(Context::Background());
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->empty());
  auto second = manager_->Create(
      Context::Background(),
      CreateRequest{.name = "second", .engine = "fake", .port = port, .database = "app", .startNow = true});
  ASSERT_TRUE(second) << second.error().Message();
  EXPECT_EQ(second->status, "running");
}

// The service is removed with its log, so the server's last words are in the error itself.
TEST_F(LifecycleTest, FailedCreateAndStartCarriesTheServersLastLines) {
  auto failed = manager_->Create(
      Context::Background(),
      CreateRequest{.name = "early", .engine = "fake", .port = Port(), .database = "exit_early", .startNow = true});
  ASSERT_FALSE(failed);
  // A plain Start ends this message with a pointer to Logs. Here the log goes away with the
  // service, so the pointer is replaced by the server's last lines.
  EXPECT_EQ(failed.error().Message(),
            "server exited during startup (exit status 2)\n"
            "fake server starting in mode exit_early\nFATAL: could not start");
  EXPECT_TRUE(manager_->List(Context::Background())->empty());
}

// A server that refuses to run for this process is refused before anything is made for it.
TEST_F(LifecycleTest, RefusedEngineCreatesAndStartsNothing) {
  // Made while the ordinary driver is still registered, so that an existing instance is there to
  // be started after the refusal takes effect.
  auto before = CreateFake("ready");
  struct Refusing : FakeDriver {
    // Passes user id 0 outright, so the refusal does not depend on who runs the tests.
    std::string Refusal() const override { return RootRefusal("Fake", 0); }
  };
  // It has the same Kind as FakeDriver, so from here on both Create and Start for "fake" meet the
  // refusal.
  manager_->Register(std::make_shared<Refusing>());
  const std::string want = "Fake refuses to run as root: run Brume as a regular user";
  auto created = manager_->Create(Context::Background(),
                                  CreateRequest{.name = "new", .engine = "fake", .port = Port(), .startNow = true});
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().Message(), want);
  auto listed = manager_->List(Context::Background());
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1U);
  EXPECT_EQ(listed->front().id, before.id);

  auto started = manager_->Start(Context::Background(), before.id);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().Message(), want);
  // The refusal comes before initialisation: no data folder may appear.
  EXPECT_FALSE(std::filesystem::exists(paths::InstanceData(before.id)));
  EXPECT_EQ(manager_->Get(Context::Background(), before.id)->pid, 0);

  EXPECT_EQ(RootRefusal("PostgreSQL", 0), "PostgreSQL refuses to run as root: run Brume as a regular user");
  // An empty text means no refusal; any ordinary user id such as 1000 gives that.
  EXPECT_EQ(RootRefusal("PostgreSQL", 1000), "");
}

TEST_F(LifecycleTest, ServiceNamesAreUnique) {
  auto first =
      manager_->Create(Context::Background(), CreateRequest{.name = "wd2-redis", .engine = "fake", .port = Port()});
  ASSERT_TRUE(first) << first.error().Message();
  // The spaces around the name are trimmed before the comparison, and the error quotes the trimmed
  // name.
  auto twin =
      manager_->Create(Context::Background(), CreateRequest{.name = " wd2-redis ", .engine = "fake", .port = Port()});
  ASSERT_FALSE(twin);
  EXPECT_EQ(twin.error().Message(), "a service named \"wd2-redis\" already exists");
  auto other =
      manager_->Create(Context::Background(), CreateRequest{.name = "other", .engine = "fake", .port = Port()});
  ASSERT_TRUE(other) << other.error().Message();
  // A rename goes through the same check as Create.
  auto renamed =
      manager_->Update(Context::Background(), other->id, UpdateRequest{.name = "wd2-redis", .port = other->port});
  ASSERT_FALSE(renamed);
  EXPECT_EQ(renamed.error().Message(), "a service named \"wd2-redis\" already exists");
  // An instance may keep its own name: the check must leave out the instance being updated, or
  // every edit without a rename would fail.
  auto kept =
      manager_->Update(Context::Background(), first->id, UpdateRequest{.name = "wd2-redis", .port = first->port});
  EXPECT_TRUE(kept) << kept.error().Message();
  // Only first and other exist; the refused twin left no entry.
  EXPECT_EQ(manager_->List(Context::Background())->size(), 2U);
}

TEST_F(LifecycleTest, FailedInitialisationRemovesOnlyAFolderItCreatedOrFoundEmpty) {
  // The fields give the state of the data folder before the start and whether it must still exist
  // after the failure.
  struct Case {
    std::string name;
    bool folder_before;
    std::vector<std::string> files_before;
    bool kept;
  };
  std::vector<Case> cases = {
      {"no folder", false, {}, false},
      {"empty folder", true, {}, false},
      // A database short of its marker file: the initialiser refuses it and it stays.
      {"folder with files", true, {"base/1/1259", "postgresql.conf"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto view = CreateFake("init_fail");
    std::string data = paths::InstanceData(view.id);
    if (c.folder_before) std::filesystem::create_directories(data);
    for (const auto& f : c.files_before) {
      // A name such as "base/1/1259" needs its parent folders, which also creates the data folder
      // itself.
      std::filesystem::create_directories(std::filesystem::path(data + "/" + f).parent_path());
      std::ofstream(data + "/" + f) << "precious";
    }
    // None of the folders holds FAKE_VERSION, so each case runs the failing initialiser; only what
    // was there before differs.
    auto started = manager_->Start(Context::Background(), view.id);
    ASSERT_FALSE(started);
    EXPECT_TRUE(started.error().Message().starts_with("initialize data directory: fake-init: error"))
        << started.error().Message();
    EXPECT_EQ(std::filesystem::exists(data), c.kept);
    // Surviving is not enough: the earlier files must keep their content. For the first two cases
    // the list is empty and nothing is read.
    for (const auto& f : c.files_before) EXPECT_EQ(ReadFile(data + "/" + f), "precious") << f;
  }
}

TEST_F(LifecycleTest, CancelledInitialisationEndsTheInitialisersChildren) {
  auto view = CreateFake("init_hang");
  // The script writes the file to "$0/..", the parent of the data folder, so it outlives the
  // removal of that folder and can be read afterwards.
  std::string child_file = paths::Join({paths::Instance(view.id), "init-child.pid"});
  auto [ctx, cancel] = WithCancel(Context::Background());
  // Cancels only once the child's PID is on disk; an earlier cancel could end the start before
  // there was a child to clean up.
  std::thread canceller([&, cancel = cancel] {
    WaitUntil([&] { return ReadPID(child_file) > 0; });
    cancel();
  });
  // Blocks until the canceller fires, because the initialiser waits for a child that sleeps 120
  // seconds.
  auto started = manager_->Start(ctx, view.id);
  canceller.join();
  ASSERT_FALSE(started);
  EXPECT_TRUE(started.error().Is(kCancelled)) << started.error().Message();
  int64_t child = ReadPID(child_file);
  ASSERT_GT(child, 0);
  leftover_pids_.push_back(child);
  // Ending only the shell would leave its sleep running. ProcessGone also accepts a zombie, as the
  // child is not ours to reap.
  EXPECT_TRUE(WaitUntil([&] { return ProcessGone(child); }, seconds(30))) << "the initialiser's child runs on";
  EXPECT_FALSE(std::filesystem::exists(paths::InstanceData(view.id)));
}

TEST_F(LifecycleTest, SignalsGoOnlyToAChildNotYetReaped) {
  auto quick = Spawn(Command{.path = "/bin/sh", .args = {"-c", "exit 0"}}, SpawnOptions{});
  ASSERT_TRUE(quick);
  internal::Exited ended(*quick);
  // Reap collects the exit status, and from then on Signal must refuse.
  EXPECT_TRUE(ended.Reap().Ok());
  // The PID is free for the system to give to any process now.
  EXPECT_FALSE(ended.Signal(SIGTERM));
  EXPECT_FALSE(ended.Signal(SIGKILL));

  auto slow = Spawn(Command{.path = "/bin/sleep", .args = {"30"}}, SpawnOptions{});
  ASSERT_TRUE(slow);
  // Shared between this thread and the waiter, so it lives until both are done with it.
  auto running = std::make_shared<internal::Exited>(*slow);
  std::thread waiter([running] { running->Reap(); });
  // It does not matter whether the waiter has entered Reap yet: the child sleeps for 30 seconds
  // and cannot have been reaped before the signal.
  EXPECT_TRUE(running->Signal(SIGTERM));
  EXPECT_TRUE(running->WaitFor(seconds(5)));
  waiter.join();
  EXPECT_EQ(running->Result().Text(), "signal: terminated");
  EXPECT_FALSE(running->Signal(SIGKILL));
}

TEST_F(LifecycleTest, OwnServerKilledFromOutside) {
  auto view = CreateFake("ready");
  auto started = manager_->Start(Context::Background(), view.id);
  ASSERT_TRUE(started) << started.error().Message();
  ::kill(static_cast<pid_t>(started->pid), SIGKILL);
  ASSERT_TRUE(WaitUntil([&] { return StatusOf(*manager_, view.id) == "error"; }));
  // Death by a signal nobody asked the supervisor for is reported as such, in place of an exit
  // status.
  EXPECT_EQ(manager_->Get(Context::Background(), view.id)->error, "server exited unexpectedly: signal: killed");
}

TEST_F(LifecycleTest, ServerIgnoringSigtermIsKilled) {
  auto view = CreateFake("ignore_term");
  auto started = manager_->Start(Context::Background(), view.id);
  ASSERT_TRUE(started) << started.error().Message();
  leftover_pids_.push_back(started->pid);
  auto begin = std::chrono::steady_clock::now();
  auto stopped = manager_->Stop(Context::Background(), view.id);
  auto took = std::chrono::steady_clock::now() - begin;
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->status, "stopped");
  // Stop grants 30 seconds after SIGTERM. The upper bound leaves 4 more for the SIGKILL and for
  // collecting the process.
  EXPECT_GE(took, seconds(30));
  EXPECT_LT(took, seconds(34));
  // Checked without waiting: Stop may return only once the killed process is gone.
  EXPECT_FALSE(PidAlive(started->pid));
  EXPECT_NE(ReadFile(paths::InstanceLog(view.id)).find("Server did not stop within 30s — sending SIGKILL"),
            std::string::npos);
}

TEST_F(LifecycleTest, ReattachAfterRelaunchAndNoticeDisappearance) {
  auto view = CreateFake("ready");
  auto started = manager_->Start(Context::Background(), view.id);
  ASSERT_TRUE(started) << started.error().Message();
  int64_t pid = started->pid;
  // The first supervisor goes away without stopping its server, so the second finds it running
  // through the PID file.
  auto second = Relaunch();
  auto adopted = second->Get(Context::Background(), view.id).value();
  EXPECT_EQ(adopted.status, "running");
  EXPECT_TRUE(adopted.adopted);
  EXPECT_EQ(adopted.pid, pid);
  EXPECT_NE(ReadFile(paths::InstanceLog(view.id)).find(fmt::format("Re-attached to running server (pid {})", pid)),
            std::string::npos);

  ::kill(static_cast<pid_t>(pid), SIGKILL);
  ASSERT_TRUE(WaitUntil([&] { return StatusOf(*second, view.id) == "error"; }, seconds(30)));
  // The second supervisor did not start this process and has no exit status for it, so the text
  // differs from that of an own server killed the same way.
  EXPECT_EQ(second->Get(Context::Background(), view.id)->error, "server exited unexpectedly: process disappeared");
}

TEST_F(LifecycleTest, StalePidFileOfAnotherProgramIsNotAdopted) {
  auto view = CreateFake("ready", /*autostart=*/true);
  // The folder will hold a PID file but no FAKE_VERSION, so a start still has to initialise it.
  std::filesystem::create_directories(paths::InstanceData(view.id));
  // Our own process id: alive, but not a fake-server.
  std::ofstream(paths::Join({paths::InstanceData(view.id), "brume.pid"})) << ::getpid() << "\n";
  auto second = NewSupervisor();
  second->Load(Context::Background());
  // Autostart must launch a server of its own; taking the PID file at its word would show this
  // test program as the running server.
  ASSERT_TRUE(WaitUntil([&] { return StatusOf(*second, view.id) == "running"; }));
  auto running = second->Get(Context::Background(), view.id).value();
  EXPECT_FALSE(running.adopted);
  EXPECT_NE(running.pid, ::getpid());
}

TEST_F(LifecycleTest, ReattachAdoptsOnlyAServerOfThisInstance) {
  auto a = CreateFake("ready");
  auto b = CreateFake("ready");
  auto started = manager_->Start(Context::Background(), a.id);
  ASSERT_TRUE(started) << started.error().Message();
  // B's PID file names A's server, which has the right process name.
  std::filesystem::create_directories(paths::InstanceData(b.id));
  std::ofstream(paths::Join({paths::InstanceData(b.id), "brume.pid"})) << started->pid << "\n";
  // The process name alone would let B claim A's server, so the supervisor needs further proof
  // that the process belongs to the instance.
  auto second = Relaunch();
  auto adopted_a = second->Get(Context::Background(), a.id).value();
  EXPECT_TRUE(adopted_a.adopted);
  EXPECT_EQ(adopted_a.pid, started->pid);
  auto view_b = second->Get(Context::Background(), b.id).value();
  EXPECT_EQ(view_b.status, "stopped");
  EXPECT_EQ(view_b.pid, 0);
  // Stopping B leaves A's server alone. A stop signal sent to it is pending before Stop
  // returns and is taken before the server's next answer, which would then be an error.
  ASSERT_TRUE(second->Stop(Context::Background(), b.id));
  auto [ctx, cancel] = WithTimeout(Context::Background(), seconds(30));
  auto answer = FakeDriver().Ping(ctx, Credentials{.port = a.port});
  cancel();
  EXPECT_TRUE(answer) << "A's server after B's stop: " << answer.error().Message();
  EXPECT_TRUE(PidAlive(started->pid));
  EXPECT_EQ(StatusOf(*second, a.id), "running");
}

TEST_F(LifecycleTest, ShutdownCancelsStartsInProgressAndWaitsForThem) {
  // One start waits for a server that never answers, one for an initialiser that never ends.
  auto waiting = CreateFake("never_ready");
  auto initialising = CreateFake("init_hang");
  // Placeholders for the two threads to overwrite; they are read only after the joins.
  Result<InstanceView> waiting_result = Fail("not run");
  Result<InstanceView> initialising_result = Fail("not run");
  std::thread a([&] { waiting_result = manager_->Start(Context::Background(), waiting.id); });
  std::thread b([&] { initialising_result = manager_->Start(Context::Background(), initialising.id); });
  std::string child_file = paths::Join({paths::Instance(initialising.id), "init-child.pid"});
  // Both starts must be under way before the shutdown: the server has a PID, and the initialiser
  // has written its child's.
  ASSERT_TRUE(WaitUntil([&] {
    auto v = manager_->Get(Context::Background(), waiting.id);
    return v && v->pid > 0 && ReadPID(child_file) > 0;
  }));
  int64_t server = manager_->Get(Context::Background(), waiting.id)->pid;
  int64_t child = ReadPID(child_file);
  leftover_pids_.push_back(server);
  leftover_pids_.push_back(child);

  manager_->Quiet();
  auto begin = std::chrono::steady_clock::now();
  manager_->Shutdown(seconds(20));
  auto took = std::chrono::steady_clock::now() - begin;
  EXPECT_LT(took, seconds(15));  // well within its budget: the cancelled starts end at once
  // Shutdown returned only once both starts had ended and their processes with them.
  EXPECT_TRUE(ProcessGone(server));
  // The child is ended along with its shell but is reaped elsewhere, so it may take a moment
  // longer to vanish.
  EXPECT_TRUE(WaitUntil([&] { return ProcessGone(child); }, seconds(30)));
  a.join();
  b.join();
  EXPECT_FALSE(waiting_result);
  EXPECT_FALSE(initialising_result);
  auto views = manager_->List(Context::Background()).value();
  for (const auto& v : views) {
    EXPECT_NE(v.status, "running");
    EXPECT_EQ(v.pid, 0);
  }
  // Nothing starts once the application is shutting down.
  auto late = manager_->Start(Context::Background(), waiting.id);
  // The refusal comes from the shutdown itself, so even an instance whose earlier start was
  // cancelled cannot be started again.
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().Message(), "Brume is shutting down");
}

TEST_F(LifecycleTest, ShutdownStopsEveryServerInParallel) {
  // Each server holds its stop until released: stopping them one after the other would never
  // see all three stopping at once.
  testing::TempDir stops("brume-stops");
  ::setenv("BRUME_FAKE_STOP_DIR", stops.Path().c_str(), 1);
  // The servers inherit the hold folder from the environment when they are spawned, so it is set
  // before the loop and unset after it, to keep it from servers of later tests.
  std::vector<int64_t> pids;
  for (int i = 0; i < 3; i++) {
    auto view = CreateFake("slow_stop");
    auto started = manager_->Start(Context::Background(), view.id);
    ASSERT_TRUE(started) << started.error().Message();
    pids.push_back(started->pid);
  }
  ::unsetenv("BRUME_FAKE_STOP_DIR");
  auto stopping = [&] {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(stops.Path())) {
      n += e.path().filename().string().starts_with("stopping.");
    }
    return n;
  };
  manager_->Quiet();
  // Shutdown blocks until the servers exit, and they hold until released, so it runs on its own
  // thread.
  std::jthread shutdown([&] { manager_->Shutdown(seconds(45)); });
  bool all_at_once = WaitUntil([&] { return stopping() == 3; }, seconds(30));
  // Counted before the release, so a failure reports how many were stopping while all were still
  // held.
  int seen = stopping();
  // The servers look for this file every 20 ms; without it each would hold for up to a minute.
  std::ofstream(stops.File("release")) << "\n";
  shutdown.join();
  EXPECT_TRUE(all_at_once) << "servers stopping at once: " << seen << " of 3";
  for (auto pid : pids) EXPECT_TRUE(WaitUntil([&] { return !PidAlive(pid); }, seconds(30)));
  auto views = manager_->List(Context::Background()).value();
  for (const auto& v : views) EXPECT_EQ(v.status, "stopped");
}

TEST_F(LifecycleTest, ShutdownWaitsNoLongerThanItsLimit) {
  auto view = CreateFake("ignore_term");
  auto started = manager_->Start(Context::Background(), view.id);
  ASSERT_TRUE(started) << started.error().Message();
  leftover_pids_.push_back(started->pid);
  manager_->Quiet();
  auto begin = std::chrono::steady_clock::now();
  manager_->Shutdown(seconds(1));
  auto took = std::chrono::steady_clock::now() - begin;
  // Slightly under the one-second limit, to allow for timer rounding.
  EXPECT_GE(took, milliseconds(950));
  EXPECT_LT(took, seconds(15));  // its budget, not the server's 30 s stop
  // The stop goes on in the background; end the server now rather than in 30 s.
  ::kill(static_cast<pid_t>(started->pid), SIGKILL);
  // The stop was asked for, so the kill must end in "stopped" and not in "error".
  EXPECT_TRUE(WaitUntil([&] { return StatusOf(*manager_, view.id) == "stopped"; }, seconds(30)));
}

TEST_F(LifecycleTest, AutostartAtLoad) {
  auto auto_view = CreateFake("ready", /*autostart=*/true);
  auto manual = CreateFake("ready");
  // Its own emitter records only what happens from Load on, so the "stopped" announced by Create
  // is not in the list checked below.
  auto second = NewSupervisor(&emitter2_);
  second->Load(Context::Background());
  ASSERT_TRUE(WaitUntil([&] { return StatusOf(*second, auto_view.id) == "running"; }));
  // Read after the autostarted one is running, so Load has had its chance to start this one by
  // mistake.
  EXPECT_EQ(StatusOf(*second, manual.id), "stopped");
  auto statuses = emitter2_.Statuses(auto_view.id);
  ASSERT_GE(statuses.size(), 2u);
  EXPECT_EQ(statuses.front(), "starting");
  EXPECT_EQ(statuses.back(), "running");
}

TEST_F(LifecycleTest, ClearLogs) {
  auto view = CreateFake("ready");
  // Create alone already writes to the log, so no server is needed here.
  ASSERT_FALSE(manager_->Logs(view.id).empty());
  ASSERT_TRUE(manager_->ClearLogs(view.id));
  EXPECT_TRUE(manager_->Logs(view.id).empty());
  EXPECT_EQ(ReadFile(paths::InstanceLog(view.id)), "");
  AppendSys(paths::InstanceLog(view.id), "after clearing");
  // Exactly one line must appear: the follower has to pick up at the new start of the truncated
  // file without bringing back old lines.
  ASSERT_TRUE(WaitUntil([&] {
    auto lines = manager_->Logs(view.id);
    return lines.size() == 1 && lines[0].text.ends_with("after clearing");
  }));
  std::filesystem::remove(paths::InstanceLog(view.id));
  // With the file gone, clearing reports the failure and does not quietly succeed.
  auto missing = manager_->ClearLogs(view.id);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(),
            fmt::format("truncate {}: no such file or directory", paths::InstanceLog(view.id)));
}

}  // namespace
}  // namespace brume::engines::test
