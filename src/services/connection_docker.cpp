// Database containers of the local container engine, and the unsaved connection that saving
// one as a connection starts from.
#include <algorithm>

#include "base/encoding.h"
#include "base/unicode.h"
#include "services/connection_service.h"
#include "services/registry.h"

namespace brume::services {
namespace {

// Lists database containers, marks those that a saved connection already reaches, and builds an
// unsaved connection from one. Marking compares the store's list with the discovered containers;
// when that list can't be read, the containers still go back, unmarked. The draft is not written
// to the store, and no id is set on it.
bool IsLoopbackHost(std::string_view host) {
  std::string h = AsciiLower(TrimUnicodeSpace(host));
  return h == "127.0.0.1" || h == "localhost" || h == "::1";
}

}  // namespace

docker::DiscoveryResult ConnectionService::ListDockerContainers(const Context& ctx) {
  docker::DiscoveryResult result = docker::Discover(ctx);
  if (!result.available || result.containers.empty() || store_ == nullptr) return result;
  auto saved = store_->ListConnections(ctx);
  if (!saved) return result;
  for (docker::Container& c : result.containers) {
    auto it = std::ranges::find_if(*saved, [&](const store::Connection& s) {
      // A connection through SSH is left out, since its loopback address means the far host.
      // Otherwise kind and port must agree: a saved localhost on 5433 marks a container of the
      // same kind with port 5433.
      return !s.ssh.enabled && s.kind == c.kind && s.port == c.port && IsLoopbackHost(s.host);
    });
    if (it != saved->end()) c.savedConnectionId = it->id;
  }
  return result;
}

Result<store::Connection> ConnectionService::DockerConnectionDraft(const Context& ctx,
                                                                   const std::string& container_id) {
  docker::Target t = BRUME_TRY(docker::Resolve(ctx, container_id));
  store::Connection c;
  c.env = "local";
  c.sslMode = "disable";
  c.name = t.container.displayName;
  c.kind = t.container.kind;
  c.host = t.container.host;
  c.port = t.container.port;
  c.user = t.container.user;
  // The password comes from the resolved target, not from its container record.
  c.password = t.password;
  c.database = t.container.database;
  c.params = t.params;
  return c;
}

BRUME_BOUND_METHODS(connection_docker) {
  auto* c = s.connection;
  shell::Bind(bridge, "ConnectionService", "ListDockerContainers", c, &ConnectionService::ListDockerContainers);
  shell::Bind(bridge, "ConnectionService", "DockerConnectionDraft", c, &ConnectionService::DockerConnectionDraft);
}

}  // namespace brume::services
