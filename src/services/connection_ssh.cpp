// SSH agent discovery, the agent-socket picker and host-key trust for the connection form
// and the host-key prompt.
#include "db/ssh/known_hosts.h"
#include "services/connection_dialogs.h"
#include "services/connection_service.h"
#include "services/registry.h"

namespace brume::services {

// With no agent found the page receives JSON null instead of an empty array, so its code has to
// handle null.
Json ConnectionService::DetectSSHAgents() {
  auto agents = db::DetectSSHAgents();
  if (agents.empty()) return nullptr;
  return agents;
}

// The dialog helper's result, whether path or error, is returned as it comes.
Result<std::string> ConnectionService::PickSSHAgentSocket(const Context& ctx) {
  return ConnectionOpenDialog(ctx, dialogs_, "Choose SSH Agent Socket", {}, true);
}

// All three arguments are strings, so swapping two of them would still compile; keep the order
// when changing this call.
Result<void> ConnectionService::TrustSSHHostKey(const std::string& host, const std::string& remote_addr,
                                                const std::string& public_key_base64) {
  return db::TrustSSHHostKey(host, remote_addr, public_key_base64);
}

// The quoted names are separate from the C++ ones: renaming a method does not rename its binding.
BRUME_BOUND_METHODS(connection_ssh) {
  auto* c = s.connection;
  const char* k_service = "ConnectionService";
  shell::Bind(bridge, k_service, "DetectSSHAgents", c, &ConnectionService::DetectSSHAgents);
  shell::Bind(bridge, k_service, "PickSSHAgentSocket", c, &ConnectionService::PickSSHAgentSocket);
  shell::Bind(bridge, k_service, "TrustSSHHostKey", c, &ConnectionService::TrustSSHHostKey);
}

}  // namespace brume::services
