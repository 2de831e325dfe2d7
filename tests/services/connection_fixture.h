// A ConnectionService in a fresh data root (BRUME_HOME in a temporary folder, key file
// instead of the keychain), called through the bridge exactly as the page calls it.
#pragma once

#include <gtest/gtest.h>

#include <libpq-fe.h>
#include <stdlib.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "auth/scripted_authenticator.h"
#include "base/json.h"
#include "db/session_manager.h"
#include "paths/paths.h"
#include "services/registry.h"
#include "services/services.h"
#include "shell/bridge.h"
#include "shell/dialogs.h"
#include "shell/method_id.h"
#include "store/store.h"
#include "support/scoped_env.h"
#include "support/servers.h"

namespace brume::servicestest {

using brume::testing::ScopedEnv;

// Runs SQL as the server's superuser on a connection of its own; the error text, or the
// first value of the last result ("NULL" for a null).
inline std::string PgRun(const std::string& conninfo, const std::string& sql) {
  PGconn* conn = PQconnectdb(conninfo.c_str());
  PGresult* r = PQexec(conn, sql.c_str());
  std::string out;
  if (PQresultStatus(r) != PGRES_COMMAND_OK && PQresultStatus(r) != PGRES_TUPLES_OK) {
    out = std::string("error: ") + PQresultErrorMessage(r);
  } else if (PQntuples(r) > 0) {
    out = PQgetisnull(r, 0, 0) ? "NULL" : PQgetvalue(r, 0, 0);
  }
  PQclear(r);
  PQfinish(conn);
  return out;
}

// Dialogs that answer from a queue (empty answer: cancelled) and remember what they showed.
class ScriptedDialogs final : public shell::Dialogs {
 public:
  void Answer(Result<std::string> answer) {
    std::lock_guard lock(mu_);
    answers_.push_back(std::move(answer));
  }
  Result<std::string> OpenFile(const Context&, const shell::OpenFileOptions& options) override {
    std::lock_guard lock(mu_);
    opened.push_back(options);
    return Next();
  }
  Result<std::string> SaveFile(const Context&, const shell::SaveFileOptions& options) override {
    std::lock_guard lock(mu_);
    saved.push_back(options);
    return Next();
  }
  std::vector<shell::OpenFileOptions> opened;
  std::vector<shell::SaveFileOptions> saved;

 private:
  Result<std::string> Next() {
    if (answers_.empty()) return std::string();
    auto answer = std::move(answers_.front());
    answers_.pop_front();
    return answer;
  }
  std::mutex mu_;
  std::deque<Result<std::string>> answers_;
};

// A page: sends calls and waits for their answers.
class Page : public shell::Peer {
 public:
  void Send(std::string frame) override {
    Json message = Json::parse(frame);
    std::lock_guard lock(mu_);
    if (!message.contains("id")) return;  // events
    const int id = message["id"].get<int>();
    answers_[id] = std::move(message);
    cv_.notify_all();
  }
  // The answer to call id, waiting up to a minute.
  std::optional<Json> Wait(int id) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, std::chrono::seconds(60), [&] { return answers_.contains(id); })) return std::nullopt;
    return answers_[id];
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<int, Json> answers_;
};

// One data root with its store and the service bound on a bridge.
class DataRoot {
 public:
  DataRoot() : home_(std::make_unique<testing::TempDir>("brume-connsvc")) {
    ScopedEnv env("BRUME_HOME", home_->Path().string());
    auto opened = store::Store::Open(paths::MetadataDB());
    if (!opened) throw std::runtime_error(opened.error().Message());
    store_ = *opened;
    service_.store_ = store_.get();
    service_.sessions_ = &sessions_;
    service_.auth_ = &auth_;
    service_.dialogs_ = &dialogs_;
    services::BindAll(bridge_, {.engine = &engine_, .connection = &service_, .client = &client_});
    bridge_.Attach(page_);
  }
  ~DataRoot() {
    bridge_.Close();
    sessions_.CloseAll();
    (void)store_->Close();
  }

  // Calls ConnectionService.<method> with the arguments; the result, or the error text.
  Result<Json> Call(std::string_view method, Json args = Json::array()) {
    int id = ++last_id_;
    Json frame{{"id", id}, {"method", shell::MethodID("ConnectionService", method)}, {"args", std::move(args)}};
    bridge_.Receive(page_, frame.dump());
    auto answer = page_->Wait(id);
    if (!answer) return Fail("no answer to " + std::string(method));
    if (answer->contains("error")) return Fail((*answer)["error"].get<std::string>());
    return (*answer)["result"];
  }

  // Saves a connection straight into the store (no approval, no session close).
  store::Connection Put(store::Connection c) {
    auto saved = store_->SaveConnection(Context(), std::move(c));
    if (!saved) throw std::runtime_error(saved.error().Message());
    return *saved;
  }

  // Opens a SQLite session under the key "conn:" + id, as connecting would.
  void OpenSession(const std::string& id) {
    db::Config cfg{.kind = "sqlite", .file_path = home_->NewFile("s-" + id + ".sqlite")};
    auto opened = sessions_.Open(Context(), db::Target{.key = "conn:" + id, .name = id, .env = "local", .config = cfg});
    ASSERT_TRUE(opened) << opened.error().Message();
  }
  bool HasSession(const std::string& id) {
    auto keys = sessions_.Keys();
    return std::find(keys.begin(), keys.end(), "conn:" + id) != keys.end();
  }

  const std::filesystem::path& Home() const { return home_->Path(); }
  store::Store& Store() { return *store_; }
  testing::ScriptedAuthenticator& Auth() { return auth_; }
  ScriptedDialogs& Dialogs() { return dialogs_; }
  db::Manager& Sessions() { return sessions_; }
  services::ConnectionService& Service() { return service_; }

 private:
  std::unique_ptr<testing::TempDir> home_;
  ScopedEnv keychain_{"BRUME_KEYCHAIN", "off"};
  std::shared_ptr<store::Store> store_;
  db::Manager sessions_;
  testing::ScriptedAuthenticator auth_;
  ScriptedDialogs dialogs_;
  services::EngineService engine_;
  services::ClientService client_;
  services::ConnectionService service_;
  shell::Bridge bridge_;
  std::shared_ptr<Page> page_ = std::make_shared<Page>();
  int last_id_ = 0;
};

// A connection record with the fields most tests need.
inline store::Connection PostgresConnection(std::string name, std::string host = "db.example", int port = 5432) {
  store::Connection c;
  c.name = std::move(name);
  c.kind = "postgres";
  c.host = std::move(host);
  c.port = port;
  c.user = "app";
  c.database = "appdb";
  return c;
}

}  // namespace brume::servicestest
