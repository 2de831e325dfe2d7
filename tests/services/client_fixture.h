// A ClientService in a fresh data root (BRUME_HOME in a temporary folder, key file instead of
// the keychain), bound on a bridge and called as the page calls it, with the "sql:log"
// events recorded and the file dialogs answered from a script.
#pragma once

#include <gtest/gtest.h>

#include <libpq-fe.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "auth/scripted_authenticator.h"
#include "base/emitter.h"
#include "base/json.h"
#include "base/random.h"
#include "db/server_config.h"
#include "db/session_manager.h"
#include "engines/manager.h"
#include "paths/paths.h"
#include "services/client_service.h"
#include "services/connection_fixture.h"
#include "services/registry.h"
#include "services/services.h"
#include "shell/bridge.h"
#include "shell/method_id.h"
#include "store/store.h"
#include "support/servers.h"

namespace brume::servicestest {

// Keeps every event. `during` runs inside Emit (a test can call back into the service there).
class RecordingEmitter final : public Emitter {
 public:
  bool Emit(std::string_view event, const Json& payload) override {
    if (during) during();
    std::lock_guard lock(mu_);
    events_.emplace_back(std::string(event), payload);
    return true;
  }
  std::vector<Json> Payloads(std::string_view event) {
    std::lock_guard lock(mu_);
    std::vector<Json> out;
    for (const auto& [name, payload] : events_) {
      if (name == event) out.push_back(payload);
    }
    return out;
  }
  void Clear() {
    std::lock_guard lock(mu_);
    events_.clear();
  }
  std::function<void()> during;

 private:
  std::mutex mu_;
  std::vector<std::pair<std::string, Json>> events_;
};

// A page: sends calls and waits for their answers; remembers frames it cannot place.
class ClientPage : public shell::Peer {
 public:
  void Send(std::string frame) override {
    Json message = Json::parse(frame);
    std::lock_guard lock(mu_);
    if (message.contains("id") && message["id"].is_number()) {
      int id = message["id"].get<int>();  // read first: Json's assignment takes its value by copy
      answers_[id] = std::move(message);
    } else {
      others.push_back(std::move(message));
    }
    cv_.notify_all();
  }
  // The answer to call id, waiting up to two minutes.
  std::optional<Json> Wait(int id) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, std::chrono::seconds(120), [&] { return answers_.contains(id); })) return std::nullopt;
    return answers_[id];
  }
  std::vector<Json> others;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<int, Json> answers_;
};

class ClientRoot {
 public:
  ClientRoot() : home_(std::make_unique<testing::TempDir>("brume-client")) {
    ScopedEnv env("BRUME_HOME", home_->Path().string());
    auto opened = store::Store::Open(paths::MetadataDB());
    if (!opened) throw std::runtime_error(opened.error().Message());
    store_ = *opened;
    engines_ = engines::NewManager(store_.get(), nullptr);
    client_.store_ = store_.get();
    client_.engines_ = engines_.get();
    client_.sessions_ = &sessions_;
    client_.auth_ = &auth_;
    client_.events_ = &events_;
    client_.dialogs_ = &dialogs_;
    services::BindAll(bridge_, {.engine = &engine_, .connection = &connection_, .client = &client_});
    bridge_.Attach(page_);
  }
  ~ClientRoot() {
    bridge_.Close();
    client_.WaitBackground();
    sessions_.CloseAll();
    sessions_.WaitClosing();
    (void)store_->Close();
  }

  // Calls ClientService.<method>; the result, or the error text.
  Result<Json> Call(std::string_view method, Json args = Json::array()) {
    return CallFrom(page_, method, std::move(args));
  }
  // A second page on the same bridge.
  std::shared_ptr<ClientPage> NewPage() {
    auto page = std::make_shared<ClientPage>();
    bridge_.Attach(page);
    return page;
  }
  Result<Json> CallFrom(const std::shared_ptr<ClientPage>& page, std::string_view method, Json args = Json::array()) {
    int id = ++last_id_;
    Json frame{{"id", id}, {"method", shell::MethodID("ClientService", method)}, {"args", std::move(args)}};
    bridge_.Receive(page, frame.dump());
    auto answer = page->Wait(id);
    if (!answer) {
      std::string others;
      for (const Json& o : page->others) others += o.dump() + " ";
      return Fail("no answer to " + std::string(method) + " " + others);
    }
    if (answer->contains("error")) return Fail((*answer)["error"].get<std::string>());
    return (*answer)["result"];
  }

  // Saves a connection for cfg; its id.
  std::string Save(const db::Config& cfg, std::string name, std::string env = "local", std::string protection = "") {
    store::Connection c;
    c.name = std::move(name);
    c.kind = cfg.kind;
    c.env = std::move(env);
    c.protection = std::move(protection);
    c.host = cfg.host;
    c.port = cfg.port;
    c.user = cfg.user;
    c.password = cfg.password;
    c.database = cfg.database;
    c.filePath = cfg.file_path;
    c.sslMode = cfg.ssl_mode;
    auto saved = store_->SaveConnection(Context(), c);
    if (!saved) throw std::runtime_error(saved.error().Message());
    return saved->id;
  }

  // Saves and connects through the bound Connect; the session key.
  std::string Connect(const db::Config& cfg, std::string name, std::string env = "local", std::string protection = "") {
    std::string id = Save(cfg, std::move(name), std::move(env), std::move(protection));
    auto info = Call("Connect", {"saved", id});
    if (!info) throw std::runtime_error(info.error().Message());
    return (*info)["key"].get<std::string>();
  }

  // The SQL log as the console reads it.
  std::vector<Json> Log() {
    auto list = Call("ListSQLLogs", {0});
    if (!list) throw std::runtime_error(list.error().Message());
    return list->get<std::vector<Json>>();
  }
  // The history once every background write has finished.
  std::vector<store::HistoryEntry> History() {
    client_.WaitBackground();
    auto list = store_->ListHistory(Context(), "", 100);
    if (!list) throw std::runtime_error(list.error().Message());
    return *list;
  }

  std::string File(std::string_view name) const { return home_->File(name); }
  std::string NewFile(std::string_view name) const { return home_->NewFile(name); }
  std::string Write(std::string_view name, std::string_view content) const {
    std::string path = File(name);
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  store::Store& Store() { return *store_; }
  engines::Manager& Engines() { return *engines_; }
  db::Manager& Sessions() { return sessions_; }
  services::ClientService& Client() { return client_; }
  RecordingEmitter& Events() { return events_; }
  ScriptedDialogs& Dialogs() { return dialogs_; }
  testing::ScriptedAuthenticator& Auth() { return auth_; }

 private:
  std::unique_ptr<testing::TempDir> home_;
  ScopedEnv keychain_{"BRUME_KEYCHAIN", "off"};
  std::shared_ptr<store::Store> store_;
  std::shared_ptr<engines::Manager> engines_;
  db::Manager sessions_;
  testing::ScriptedAuthenticator auth_;
  RecordingEmitter events_;
  ScriptedDialogs dialogs_;
  services::EngineService engine_;
  services::ConnectionService connection_;
  services::ClientService client_;
  shell::Bridge bridge_;
  std::shared_ptr<ClientPage> page_ = std::make_shared<ClientPage>();
  int last_id_ = 0;
};

// A fresh database on the shared PostgreSQL server with the setup SQL run in it; a config
// that reaches it.
inline db::Config PgDatabase(const std::string& setup) {
  auto& pg = testing::PostgresServer::Shared();
  std::string name = "client_" + NewID();
  std::string created = PgRun(pg.ConnInfo(), "CREATE DATABASE " + name);
  if (created.starts_with("error")) throw std::runtime_error(created);
  if (!setup.empty()) {
    std::string ran = PgRun(pg.ConnInfo(name), setup);
    if (ran.starts_with("error")) throw std::runtime_error(ran);
  }
  db::Config cfg = db::ServerConfig(pg, "postgres", name);
  cfg.ssl_mode = "disable";
  return cfg;
}

inline std::string PgConnInfo(const db::Config& cfg) {
  return testing::PostgresServer::Shared().ConnInfo(cfg.database);
}

}  // namespace brume::servicestest
