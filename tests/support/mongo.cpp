// The MongoDB wire-protocol peer (tests/mongo) as a throwaway server with its own data folder.
#include <fmt/format.h>
#include <mongoc/mongoc.h>
#include <signal.h>

#include <memory>
#include <mutex>
#include <thread>

#include "support/internal.h"
#include "support/servers.h"

namespace brume::testing {

namespace fs = std::filesystem;

namespace {

// Runs the peer script under Node.js as a child process and talks to it through libmongoc. Start
// checks for the program and the script's packages; Launch writes the certificate files, starts
// the peer on a free port and, unless the options say standalone or uninitiated, sends
// replSetInitiate, so that the server is a one-member replica set once Start returns. Commands go
// through MongoCommand, which makes a client for each call and keeps no connection between calls.
const fs::path kNode = "/usr/bin/node";

void InitMongoc() {
  static std::once_flag once;
  // libmongoc must be initialised once, before its other calls; call_once also makes a second
  // thread wait until the first is done.
  std::call_once(once, [] {
    mongoc_init();
    mongoc_log_set_handler(
        [](mongoc_log_level_t level, const char* domain, const char* message, void*) {
          // A lower level is more severe in libmongoc, so this lets errors, criticals and warnings
          // through and drops the rest.
          if (level <= MONGOC_LOG_LEVEL_WARNING) fprintf(stderr, "libmongoc %s: %s\n", domain, message);
        },
        nullptr);
  });
}

}  // namespace

fs::path MongoPeerBinDir() { return fs::path(BRUME_MONGO_PEER_DIR) / "bin"; }

Result<std::unique_ptr<MongoServer>> MongoServer::Start(MongoOptions options) {
  BRUME_CHECK(RequireProgram(kNode, "Node.js (Debian package nodejs)"));
  if (!fs::exists(fs::path(BRUME_MONGO_PEER_DIR) / "node_modules" / "mingo")) {
    return Fail("the MongoDB test peer's packages are missing: run scripts/setup");
  }
  std::unique_ptr<MongoServer> server(new MongoServer());
  server->options_ = options;
  BRUME_CHECK_CTX(server->Launch(), "start the MongoDB test peer");
  return server;
}

MongoServer& MongoServer::Shared() { return SharedServer<MongoServer>(); }

Result<void> MongoServer::Launch() {
  dir_ = std::make_unique<TempDir>("brume-mongo");
  fs::path data = dir_->Path() / "data";
  fs::create_directories(data);
  std::vector<std::string> tls_args;
  if (options_.tls) {
    fs::path pem = dir_->Path() / "server.pem";
    // The option takes certificate and key in one file. With a limit of 1 << 20, ReadTail returns
    // files of up to 1048576 bytes whole, and the newline keeps the END line of one off the BEGIN
    // line of the other.
    BRUME_CHECK(WriteFile(pem, ReadTail(options_.tls->cert, 1 << 20) + "\n" + ReadTail(options_.tls->key, 1 << 20)));
    tls_args = {"--tlsMode", "requireTLS", "--tlsCertificateKeyFile", pem.string()};
    if (!options_.tls->ca.empty()) {
      fs::path ca = dir_->Path() / "ca.crt";
      BRUME_CHECK(CopyForServer(options_.tls->ca, ca, fs::perms::owner_read | fs::perms::owner_write));
      tls_args.insert(tls_args.end(), {"--tlsCAFile", ca.string()});
    }
  }
  BRUME_CHECK(dir_->GiveToServerUser());
  fs::path log = dir_->Path() / "server.log";
  std::string last_error;
  for (int attempt = 0; attempt < kLaunchAttempts; attempt++) {
    port_ = BRUME_TRY(FreePort());
    std::vector<std::string> argv = {kNode.string(), (fs::path(BRUME_MONGO_PEER_DIR) / "peer.mjs").string(),
                                     "--port",       std::to_string(port_),
                                     "--bind_ip",    host_,
                                     "--dbpath",     data.string()};
    if (!options_.standalone) argv.insert(argv.end(), {"--replSet", "rs0"});
    argv.insert(argv.end(), tls_args.begin(), tls_args.end());
    BRUME_CHECK(process_.Spawn(argv, log));
    auto deadline = std::chrono::steady_clock::now() + kReadyTimeout;
    while (process_.Running() && std::chrono::steady_clock::now() < deadline) {
      if (PortAcceptsConnections(port_)) {
        // A standalone peer is ready once it listens, and an uninitiated one is left for the test
        // to initiate.
        if (options_.standalone || options_.uninitiated) return {};
        // Doubled braces are fmt's escape for single ones. The member's address holds the port of
        // this attempt, so the command is built inside the loop.
        auto initiated = Command("admin", fmt::format(R"({{"replSetInitiate": {{"_id": "rs0", "members": )"
                                                      R"([{{"_id": 0, "host": "127.0.0.1:{}"}}]}}}})",
                                                      port_));
        if (initiated) return {};
        last_error = initiated.error().Message();
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    bool ended = !process_.Running();
    std::string how = process_.ExitDescription();
    process_.Stop(SIGKILL, std::chrono::milliseconds(0));
    // An error already recorded, such as a refused replSetInitiate, tells more than these texts
    // and is kept.
    if (last_error.empty()) last_error = ended ? "the peer ended (" + how + ")" : "the peer did not listen in time";
    // Node.js reports a taken port as EADDRINUSE; after any other failure a new port would not
    // help.
    if (ReadTail(log).find("EADDRINUSE") == std::string::npos) break;
  }
  return Failf("{}; log {}:\n{}", last_error, log.string(), ReadTail(log));
}

std::string MongoServer::URI(std::string_view database) const {
  return fmt::format("mongodb://{}:{}/{}?directConnection=true", host_, port_, database);
}

Result<std::string> MongoServer::Command(std::string_view database, std::string_view command_json) const {
  return MongoCommand(port_, database, command_json);
}

Result<std::string> MongoCommand(int port, std::string_view database, std::string_view command_json) {
  InitMongoc();
  bson_error_t err;
  // directConnection lets a command reach a member that is not initiated yet, instead of looking
  // for a primary. The timeout gives up on an absent server after five seconds.
  std::string uri = fmt::format("mongodb://127.0.0.1:{}/?directConnection=true&serverSelectionTimeoutMS=5000", port);
  std::unique_ptr<mongoc_client_t, decltype(&mongoc_client_destroy)> client(mongoc_client_new(uri.c_str()),
                                                                            mongoc_client_destroy);
  if (!client) return Failf("bad uri {}", uri);
  // On the stack: bson_t's alignment attribute is dropped when it is a template argument.
  bson_t cmd;
  if (!bson_init_from_json(&cmd, command_json.data(), static_cast<ssize_t>(command_json.size()), &err)) {
    return Failf("command json: {}", err.message);
  }
  bson_t reply;
  // The reply is set on failure as well as on success, so both paths print and destroy it. The
  // copy of database supplies the terminating zero that a string_view does not promise.
  bool ok = mongoc_client_command_simple(client.get(), std::string(database).c_str(), &cmd, nullptr, &reply, &err);
  bson_destroy(&cmd);
  char* text = bson_as_canonical_extended_json(&reply, nullptr);
  std::string out = text ? text : "";
  bson_free(text);
  bson_destroy(&reply);
  if (!ok) return Failf("{} (reply {})", err.message, out);
  return out;
}

MongoServer::~MongoServer() { Stop(); }

void MongoServer::Stop() { process_.Stop(SIGTERM); }

}  // namespace brume::testing
