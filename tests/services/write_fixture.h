// A ClientService in a fresh data root (BRUME_HOME in a temporary folder, key file instead
// of the keychain) with real sessions, called through the bridge as the page calls it, for
// the tests of the write review.
#pragma once

#include <gtest/gtest.h>

#include <libpq-fe.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include "auth/scripted_authenticator.h"
#include "base/json.h"
#include "db/session_manager.h"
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

class WriteRoot {
 public:
  WriteRoot() : home_(std::make_unique<testing::TempDir>("brume-writes")) {
    ScopedEnv env("BRUME_HOME", home_->Path().string());
    auto opened = store::Store::Open(paths::MetadataDB());
    if (!opened) throw std::runtime_error(opened.error().Message());
    store_ = *opened;
    client_.store_ = store_.get();
    client_.sessions_ = &sessions_;
    client_.auth_ = &auth_;
    services::BindAll(bridge_, {.engine = &engine_, .connection = &connection_, .client = &client_});
    bridge_.Attach(page_);
  }
  ~WriteRoot() {
    bridge_.Close();
    client_.WaitBackground();
    sessions_.CloseAll();
    sessions_.WaitClosing();
    (void)store_->Close();
  }

  // Calls ClientService.<method>; the result, or the error text.
  Result<Json> Call(std::string_view method, Json args = Json::array()) {
    return Answer(Start(method, std::move(args)));
  }

  // Sends a call without waiting; its id.
  int Start(std::string_view method, Json args) {
    int id = ++last_id_;
    Json frame{{"id", id}, {"method", shell::MethodID("ClientService", method)}, {"args", std::move(args)}};
    bridge_.Receive(page_, frame.dump());
    return id;
  }
  // Cancels a call as the page does.
  void Cancel(int id) { bridge_.Receive(page_, Json{{"cancel", id}}.dump()); }
  // The answer of a call started earlier: its result, or the error text.
  Result<Json> Answer(int id) {
    auto answer = page_->Wait(id);
    if (!answer) return Fail("no answer to call " + std::to_string(id));
    if (answer->contains("error")) return Fail((*answer)["error"].get<std::string>());
    return (*answer)["result"];
  }

  // Saves a connection with the environment and protection level and opens its session;
  // the session key.
  std::string Open(const db::Config& cfg, std::string env, std::string protection, std::string name = "shop") {
    store::Connection c;
    c.name = name;
    c.kind = cfg.kind;
    c.env = std::move(env);
    c.protection = std::move(protection);
    c.filePath = cfg.file_path;
    auto saved = store_->SaveConnection(Context(), c);
    if (!saved) throw std::runtime_error(saved.error().Message());
    db::Target target{"conn:" + saved->id, name, saved->env, cfg};
    auto session = sessions_.Open(Context(), target);
    if (!session) throw std::runtime_error(session.error().Message());
    return target.key;
  }

  store::Store& Store() { return *store_; }
  // The data root (brume.db and everything beside it).
  const std::filesystem::path& Home() const { return home_->Path(); }
  testing::ScriptedAuthenticator& Auth() { return auth_; }
  db::Manager& Sessions() { return sessions_; }
  services::ClientService& Client() { return client_; }

 private:
  std::unique_ptr<testing::TempDir> home_;
  ScopedEnv keychain_{"BRUME_KEYCHAIN", "off"};
  std::shared_ptr<store::Store> store_;
  db::Manager sessions_;
  testing::ScriptedAuthenticator auth_;
  services::EngineService engine_;
  services::ConnectionService connection_;
  services::ClientService client_;
  shell::Bridge bridge_;
  std::shared_ptr<Page> page_ = std::make_shared<Page>();
  std::atomic<int> last_id_{0};
};

// A WriteRequest for the bridge.
inline Json Script(std::string sql) { return Json{{"sql", std::move(sql)}, {"changeSet", nullptr}}; }
inline Json Changes(Json change_set) { return Json{{"sql", ""}, {"changeSet", std::move(change_set)}}; }

}  // namespace brume::servicestest
