// Opening a tunnel client from a connection's SSH settings and the user's ~/.ssh/config:
// authentication by password, keyboard-interactive, key files and agents, jump hosts
// through ProxyJump chains, and the host-key check.
#pragma once

#include <memory>

#include "base/context.h"
#include "base/error.h"
#include "db/conn_config.h"
#include "db/ssh/tunnel.h"
#include "store/store.h"

namespace brume::db {

Result<std::shared_ptr<SSHClient>> OpenSSH(const Context& ctx, const store::SSHConfig& cfg);
Result<std::shared_ptr<SSHClient>> OpenSSHWithDepth(const Context& ctx, std::shared_ptr<SSHClient> through, int depth,
                                                    const store::SSHConfig& cfg);
// One hop of a ProxyJump text ("user@host:port", user and port optional).
store::SSHConfig ParseProxyJumpHop(std::string_view hop, const std::string& agent_socket);

}  // namespace brume::db
