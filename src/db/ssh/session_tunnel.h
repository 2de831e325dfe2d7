// The tunnel of one session. A tunnel that was lost (server gone, network cut, keepalive
// failed) is opened again by the next use, so that the session reconnects by itself; while
// that fails, every use reports why the tunnel was lost and why reopening failed.
#pragma once

#include <memory>
#include <mutex>

#include "base/context.h"
#include "base/error.h"
#include "db/conn_config.h"
#include "db/ssh/tunnel.h"
#include "store/store.h"

namespace brume::db {

class SessionTunnel {
 public:
  explicit SessionTunnel(store::SSHConfig cfg) : cfg_(std::move(cfg)) {}
  ~SessionTunnel() { Close(); }

  Result<void> Open(const Context& ctx);
  // True when the tunnel was opened and has been lost since.
  bool Lost();
  // "the SSH tunnel to <address> closed: <why>" once it is lost; empty while it is up.
  std::string LossText();
  // Reopens a lost tunnel; nothing when it is up.
  Result<void> Reconnect(const Context& ctx);
  // The dial function of the session: reaches host:port through the current tunnel.
  Result<DialEndpoint> Dial(const Context& ctx, const std::string& host, int port);
  void Close();

 private:
  Result<std::shared_ptr<SSHClient>> Current(const Context& ctx);

  const store::SSHConfig cfg_;
  std::mutex mu_;
  // Guarded by mu_ (held while the tunnel is reopened):
  std::shared_ptr<SSHClient> client_;
  bool closed_ = false;
};

}  // namespace brume::db
