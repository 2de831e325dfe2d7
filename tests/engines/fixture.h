// What the engines suites share: a data root of their own, a store, a supervisor with a
// recording emitter, and a driver for the stand-in server.
#pragma once

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/emitter.h"
#include "engines/driver.h"
#include "engines/logs.h"
#include "engines/manager.h"
#include "engines/redis.h"
#include "paths/paths.h"
#include "proc/process.h"
#include "store/store.h"
#include "support/servers.h"
#include "support/wait.h"

namespace brume::engines::test {

// Records every event.
class RecordingEmitter : public Emitter {
 public:
  struct Event {
    std::string name;
    Json payload;
  };

  bool Emit(std::string_view event, const Json& payload) override {
    std::lock_guard lock(mu_);
    events_.push_back(Event{std::string(event), payload});
    return true;
  }

  std::vector<Event> Events() const {
    std::lock_guard lock(mu_);
    return events_;
  }

  // The statuses announced for one instance, in order.
  std::vector<std::string> Statuses(const std::string& id) const {
    std::vector<std::string> out;
    for (const auto& e : Events()) {
      if (e.name == "engine:status" && e.payload.value("id", "") == id) out.push_back(e.payload.value("status", ""));
    }
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::vector<Event> events_;  // guarded by mu_
};

// Whether the process is gone; a zombie nobody reaps counts as gone.
inline bool ProcessGone(int64_t pid) {
  if (!PidAlive(pid)) return true;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

using testing::WaitUntil;

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The stand-in server of tests/engines/fake_server.cpp. Its mode is the instance's database;
// "init_fail" makes the data folder's initialisation fail and "init_hang" makes it start a
// child of its own (its PID in init-child.pid beside the data folder) and never finish. A
// data folder counts as initialised once it holds FAKE_VERSION.
class FakeDriver : public Redis {
 public:
  static std::string BinDir() { return std::filesystem::path(BRUME_FAKE_SERVER).parent_path().string(); }

  std::string Kind() const override { return "fake"; }
  std::string Label() const override { return "Fake"; }
  std::string ProcessName() const override { return "fake-server"; }
  int DefaultPort() const override { return 17000; }
  std::vector<Installation> Discover() const override {
    return {Installation{.engine = "fake", .version = "1.0", .major = "1.0", .binDir = BinDir(), .source = "system"}};
  }
  bool IsInitialized(const std::string& data_dir) const override {
    return std::filesystem::exists(std::filesystem::path(data_dir) / "FAKE_VERSION");
  }
  Result<Command> InitCommand(const Spec& spec) const override {
    std::string script = "mkdir -p \"$0\" && echo 1 > \"$0/FAKE_VERSION\"";
    if (spec.database == "init_fail") {
      // As initdb refuses root: the error line, then a hint.
      script =
          "mkdir -p \"$0\" && echo partial > \"$0/file\" && echo init failing && "
          "echo 'fake-init: error: cannot be run as root' >&2 && echo 'fake-init: hint: log in as someone else' && "
          "exit 1";
    } else if (spec.database == "init_quiet") {
      script = "exit 3";
    } else if (spec.database == "init_hang") {
      script = "mkdir -p \"$0\"; sleep 120 & echo $! > \"$0/../init-child.pid\"; wait";
    }
    return Command{.path = "/bin/sh", .args = {"-c", script, spec.dataDir}};
  }
  Result<Command> ServerCommand(const Spec& spec) const override {
    return Command{.path = BRUME_FAKE_SERVER,
                   .args = {"--port", std::to_string(spec.port), "--pidfile", PIDFile(spec), "--mode", spec.database}};
  }
};

class EnginesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = std::make_unique<testing::TempDir>("brume-engines");
    ::setenv("BRUME_HOME", home_->Path().c_str(), 1);
    ::setenv("BRUME_KEYCHAIN", "off", 1);
    auto store = store::Store::Open(paths::MetadataDB());
    ASSERT_TRUE(store) << store.error().Message();
    store_ = *store;
    manager_ = NewManager(store_.get(), &emitter_);
    manager_->Register(std::make_shared<FakeDriver>());
  }

  void TearDown() override {
    for (auto& m : managers_) StopAll(*m);
    if (manager_) StopAll(*manager_);
    managers_.clear();
    manager_.reset();
    // Servers a test left to others (an ignored SIGTERM) are ended here.
    for (int64_t pid : leftover_pids_) {
      if (PidAlive(pid)) ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
    for (int64_t pid : leftover_pids_) WaitUntil([&] { return !PidAlive(pid); }, std::chrono::seconds(5));
    // Waiters and log followers of the test's servers may still be finishing on their own
    // threads and reach the store through the supervisor: it stays open until the program ends.
    if (store_) OpenStores().push_back(std::move(store_));
  }

  static std::vector<std::shared_ptr<store::Store>>& OpenStores() {
    static auto* stores = new std::vector<std::shared_ptr<store::Store>>();
    return *stores;
  }

  static void StopAll(Manager& m) {
    m.Quiet();
    auto views = m.List(Context::Background());
    if (!views) return;
    for (const auto& v : *views) {
      if (v.pid != 0) (void)m.Stop(Context::Background(), v.id);
    }
  }

  // The supervisor goes away with its servers still running, and a second one loads the
  // same data root, as after a relaunch.
  std::shared_ptr<Manager> Relaunch() {
    manager_->Quiet();
    manager_.reset();
    auto second = NewSupervisor(&emitter2_);
    second->Load(Context::Background());
    return second;
  }

  // A second supervisor on the same data root (as after a relaunch).
  std::shared_ptr<Manager> NewSupervisor(Emitter* emitter = nullptr) {
    auto m = NewManager(store_.get(), emitter);
    m->Register(std::make_shared<FakeDriver>());
    managers_.push_back(m);
    return m;
  }

  static int Port() {
    auto port = testing::FreePort();
    EXPECT_TRUE(port) << port.error().Message();
    return port ? *port : 0;
  }

  InstanceView CreateFake(const std::string& mode, bool autostart = false) {
    auto view = manager_->Create(Context::Background(), CreateRequest{.name = fmt::format("fake {} {}", mode, ++fakes_),
                                                                      .engine = "fake",
                                                                      .port = Port(),
                                                                      .database = mode,
                                                                      .autostart = autostart});
    EXPECT_TRUE(view) << view.error().Message();
    return view ? *view : InstanceView{};
  }

  int fakes_ = 0;  // service names are unique

  Status StatusOf(Manager& m, const std::string& id) {
    auto view = m.Get(Context::Background(), id);
    return view ? view->status : "";
  }

  std::unique_ptr<testing::TempDir> home_;
  std::shared_ptr<store::Store> store_;
  RecordingEmitter emitter_;
  RecordingEmitter emitter2_;  // for a second supervisor
  std::shared_ptr<Manager> manager_;
  std::vector<std::shared_ptr<Manager>> managers_;
  std::vector<int64_t> leftover_pids_;
};

}  // namespace brume::engines::test
