// Database servers running in containers of a local container engine: found through the
// engine's HTTP API on its Unix socket, with the port to reach them on from the host and the
// credentials they were started with. Nothing here starts, stops or changes a container.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"

namespace brume::docker {

// A discovered database container as the interface sees it: never carries a password.
struct Container {
  std::string id;  // the engine's id cut to 12 characters
  std::string containerName;
  std::string displayName;
  std::string composeProject;
  std::string composeService;
  std::string image;
  std::string kind;  // postgres, mysql, mariadb, mongodb or redis
  std::string host = "127.0.0.1";
  int port = 0;
  std::string user;
  std::string database;
  bool hasPassword = false;
  std::string status;
  std::string runtime;
  std::string savedConnectionId;  // filled by the connection service
};
BRUME_JSON(Container, id, containerName, displayName, composeProject, composeService, image, kind, host, port, user,
           database, hasPassword, status, runtime, savedConnectionId)

// A container with what connecting to it needs.
struct Target {
  Container container;
  std::string password;
  std::string params;  // key=value connection parameters
};

struct DiscoveryResult {
  bool available = false;  // an engine answered
  std::string runtime;
  std::vector<Container> containers;
};
BRUME_JSON(DiscoveryResult, available, runtime, containers)

inline constexpr std::string_view kNotFound = "docker container not found or not running";

// Lists the database containers of the first engine that answers; never fails.
DiscoveryResult Discover(const Context& ctx);
// The running container whose short id equals, begins with, or begins the given id.
Result<Target> Resolve(const Context& ctx, std::string_view id);

// ---- The steps, exposed for tests. ----

struct SocketCandidate {
  std::string path;
  std::string runtime;
};
// The engine sockets to try, in order: DOCKER_HOST (unix:// only), then the usual places.
std::vector<SocketCandidate> DefaultSockets();
std::string RuntimeForPath(std::string_view path);
// All database containers listed by the engine on this socket, or an error when it does
// not answer with a listing.
Result<std::vector<Target>> DiscoverSocket(const Context& ctx, const SocketCandidate& socket);

// The lower-cased repository of an image reference, without digest or tag.
std::string ImageRepo(std::string_view image);
bool IsExcludedImage(std::string_view repo);
// The kind an image name marks, or empty.
std::string EngineFromImage(std::string_view image);

struct ApiPort {
  std::string ip;
  int private_port = 0;
  int public_port = 0;
  std::string type;
};
struct PortMatch {
  std::string kind;
  int port = 0;
};
std::optional<PortMatch> MatchContainer(std::string_view image, const std::vector<ApiPort>& ports);

std::map<std::string, std::string> ParseEnv(const std::vector<std::string>& env);
bool IsTruthy(std::string_view value);

struct Credentials {
  std::string user;
  std::string password;
  std::string database;
  std::string params;
};
Credentials ExtractCredentials(std::string_view kind, const std::map<std::string, std::string>& env,
                               const std::vector<std::string>& cmd);
std::string ExtractRedisRequirePass(const std::vector<std::string>& cmd);

}  // namespace brume::docker
