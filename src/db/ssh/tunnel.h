// One authenticated SSH connection and the loopback forwarders of the session that owns
// it. libpq and MariaDB Connector/C open their own sockets, so a database connection
// reaches its server through a listener on 127.0.0.1 that only this process may use (the
// peer of every accepted connection must be a socket this process holds) and that opens
// one SSH channel per accepted connection. One I/O thread per client owns the libssh
// session after the handshake; other threads only post requests to it.
#pragma once

#include <libssh/libssh.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "db/conn_config.h"

namespace brume::db {

class SSHClient {
 public:
  // Takes an authenticated, connected session; jump is the client it runs through.
  SSHClient(ssh_session session, std::string address, std::shared_ptr<SSHClient> jump);
  ~SSHClient();
  SSHClient(const SSHClient&) = delete;
  SSHClient& operator=(const SSHClient&) = delete;

  // The loopback end that reaches host:port through this connection. A channel is opened
  // first, so that a target the server cannot reach fails here.
  Result<DialEndpoint> Forward(const Context& ctx, const std::string& host, int port);
  // A socket of our own joined to host:port through this connection (jump hosts).
  Result<int> OpenStream(const Context& ctx, const std::string& host, int port);
  // False once the connection has ended (closed, killed, failed keepalive).
  bool Alive() const { return !dead_; }
  std::string DeathReason() const;
  const std::string& Address() const { return address_; }
  // Ends the connection and every forwarded connection; then the jump clients beneath.
  void Close();

 private:
  struct Link;
  struct Listener;
  struct Pending;
  void Run();
  Result<void> Post(std::function<void()> fn);
  Result<int> OpenChannel(const Context& ctx, const std::string& host, int port, bool stream);
  void StartOpen(const std::shared_ptr<Pending>& pending);
  void Die(std::string reason);
  void Pump(Link& link, short revents);
  void Accept(Listener& listener);
  void CloseLink(Link& link);

  ssh_session session_;
  int fd_ = -1;  // the session's socket, ours to close
  ssh_event event_ = nullptr;
  const std::string address_;
  std::shared_ptr<SSHClient> jump_;
  int wake_ = -1;
  std::atomic<bool> dead_ = false;
  std::thread thread_;

  mutable std::mutex mu_;
  // Guarded by mu_: requests for the I/O thread, and why the connection ended.
  std::deque<std::function<void()>> requests_;
  std::string death_;
  bool stopping_ = false;

  // Owned by the I/O thread.
  std::vector<std::unique_ptr<Link>> links_;
  std::vector<std::unique_ptr<Listener>> listeners_;
};

// Disconnects (when connected) and frees a session, and closes the socket fd it was given
// (SSH_OPTIONS_FD): libssh leaves such a socket open, which would keep the server's session.
void FreeSSHSession(ssh_session session, int fd);

// True when the peer of a connection accepted on a loopback listener is a socket of this
// process.
bool PeerIsThisProcess(int accepted_fd);

}  // namespace brume::db
