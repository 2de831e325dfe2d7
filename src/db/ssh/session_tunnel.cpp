/*
 * Keeps one SSH client for a session and replaces it once it has died. Dial and Reconnect both go
 * through Current, which hands out the live client or opens a new one with mu_ held, so concurrent
 * callers wait for one reopening instead of starting several. After Close has set closed_, no
 * client is stored again.
 */
#include "db/ssh/session_tunnel.h"

#include "base/encoding.h"
#include "db/ssh/open.h"

namespace brume::db {

Result<void> SessionTunnel::Open(const Context& ctx) {
  auto client = BRUME_TRY(OpenSSH(ctx, cfg_));
  std::lock_guard lock(mu_);
  // Close may have run while OpenSSH was connecting without the lock; the new client is then
  // closed instead of being stored.
  if (closed_) {
    client->Close();
    return Fail("SSH tunnel is closed");
  }
  client_ = std::move(client);
  return {};
}

bool SessionTunnel::Lost() {
  std::lock_guard lock(mu_);
  return client_ && !client_->Alive();
}

std::string SessionTunnel::LossText() {
  std::lock_guard lock(mu_);
  if (!client_ || client_->Alive()) return "";
  std::string reason = client_->DeathReason();
  return fmt::format("the SSH tunnel to {} closed{}{}", client_->Address(), reason.empty() ? "" : ": ", reason);
}

Result<std::shared_ptr<SSHClient>> SessionTunnel::Current(const Context& ctx) {
  std::lock_guard lock(mu_);
  if (closed_) return Fail("SSH tunnel is closed");
  if (client_ && client_->Alive()) return client_;
  std::string reason = client_ ? client_->DeathReason() : "";
  std::string address = client_ ? client_->Address() : std::string(TrimSpace(cfg_.host));
  if (client_) client_->Close();
  client_.reset();
  auto reopened = OpenSSH(ctx, cfg_);
  if (!reopened) {
    return Failf("SSH tunnel to {} was lost ({}); reconnecting failed: {}", address, reason.empty() ? "closed" : reason,
                 reopened.error().Message());
  }
  client_ = std::move(*reopened);
  return client_;
}

Result<void> SessionTunnel::Reconnect(const Context& ctx) {
  BRUME_CHECK(Current(ctx));
  return {};
}

Result<DialEndpoint> SessionTunnel::Dial(const Context& ctx, const std::string& host, int port) {
  auto client = BRUME_TRY(Current(ctx));
  return client->Forward(ctx, host, port);
}

void SessionTunnel::Close() {
  // Moved out under the lock, so that the client's Close, which joins its I/O thread, runs without
  // mu_ held.
  std::shared_ptr<SSHClient> client;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    client = std::move(client_);
  }
  if (client) client->Close();
}

}  // namespace brume::db
