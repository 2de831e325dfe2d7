// Asking the container engine: which socket answers, its running containers, their
// inspect records.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <tuple>

#include <fmt/format.h>

#include "base/encoding.h"
#include "base/unicode.h"
#include "docker/docker.h"
#include "net/http.h"

namespace brume::docker {
namespace {

using std::chrono::milliseconds;

// The dial limit is short because several sockets may be tried in turn. The listing limit spans
// the list request and all inspections of one socket together, so within DiscoverSocket it runs
// out before the 2500 ms of a single request can.
constexpr long kDialLimitMs = 350;
constexpr milliseconds kRequestLimit{2500};
constexpr milliseconds kListingLimit{2000};
constexpr size_t kListLimit = size_t{4} * 1024 * 1024;
constexpr size_t kInspectLimit = size_t{2} * 1024 * 1024;

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  return home != nullptr ? std::string(TrimUnicodeSpace(home)) : "";
}

// The engine's JSON keys match without regard to case.
const Json* Field(const Json& object, std::string_view key) { return FindKeyFold(object, key); }

// A missing key, a null and a value of another type all read as empty text, so callers need no
// checks of their own.
std::string Text(const Json& object, std::string_view key) {
  const Json* v = Field(object, key);
  return v != nullptr && v->is_string() ? v->get<std::string>() : "";
}

// Gives 0 for a missing number, which is how a port that is not published on the host, and so has
// no PublicPort, comes out.
int Integer(const Json& object, std::string_view key) {
  const Json* v = Field(object, key);
  return v != nullptr && v->is_number() ? v->get<int>() : 0;
}

// Takes a pointer so that the result of Field can be passed straight in; null, or a JSON null as
// in an unset "Cmd", gives an empty list.
std::vector<std::string> Texts(const Json* v) {
  std::vector<std::string> out;
  if (v == nullptr || !v->is_array()) return out;
  for (const Json& e : *v) {
    if (e.is_string()) out.push_back(e.get<std::string>());
  }
  return out;
}

struct Body {
  long status = 0;
  std::string text;
};

// One GET on the engine socket, bounded by the request limit, the caller's deadline and a
// body size limit.
Result<Body> EngineGet(const Context& ctx, const std::string& socket, const std::string& path, size_t limit) {
  auto [req_ctx, cancel] = WithTimeout(ctx, kRequestLimit);
  // The host name in the URL is a placeholder, since the connection goes to unix_socket. Each
  // request asks for its connection to be closed afterwards.
  net::Request request{.url = "http://docker" + path, .headers = {{"Connection", "close"}}};
  request.unix_socket = socket;
  request.connect_timeout_ms = kDialLimitMs;
  Body body;
  auto status = net::Fetch(req_ctx, request, [&](std::string_view chunk) -> Result<void> {
    // Checked before the append, so text cannot grow past limit; a body of exactly limit bytes
    // still passes.
    if (body.text.size() + chunk.size() > limit) return Fail("response too large");
    body.text.append(chunk);
    return {};
  });
  cancel();
  if (!status) return Fail(status.error());
  // Any HTTP status counts as success here, so callers must check for 200 themselves.
  body.status = *status;
  return body;
}

struct Inspect {
  std::vector<std::string> env;
  std::vector<std::string> cmd;
};

Result<Inspect> InspectContainer(const Context& ctx, const std::string& socket, const std::string& id) {
  Body body = BRUME_TRY(EngineGet(ctx, socket, "/containers/" + id + "/json", kInspectLimit));
  if (body.status != 200) return Failf("docker inspect status {}", body.status);
  Json doc = BRUME_TRY(ParseJson(body.text));
  Inspect out;
  // A record without "Config" is not an error; both lists then stay empty.
  if (const Json* config = Field(doc, "Config")) {
    out.env = Texts(Field(*config, "Env"));
    out.cmd = Texts(Field(*config, "Cmd"));
  }
  return out;
}

// The engine writes names with a leading slash, so "/web" becomes "web". The first name that is
// not blank wins, and the short id stands in when there is none.
std::string CleanContainerName(const std::vector<std::string>& names, const std::string& short_id) {
  for (const std::string& raw : names) {
    std::string_view name = TrimUnicodeSpace(raw);
    if (name.starts_with('/')) name.remove_prefix(1);
    if (!name.empty()) return std::string(name);
  }
  return short_id;
}

std::string Label(const Json& entry, const char* key) {
  const Json* labels = Field(entry, "Labels");
  if (labels == nullptr || !labels->is_object()) return "";
  // Label keys are looked up in their exact case, unlike the engine's own field names, which go
  // through Field.
  auto it = labels->find(key);
  return it != labels->end() && it->is_string() ? std::string(TrimUnicodeSpace(it->get<std::string>())) : "";
}

std::optional<Target> TargetFromEntry(const Context& ctx, const SocketCandidate& socket, const Json& entry) {
  std::string state = Text(entry, "State");
  // An entry that carries no state is let through; only a stated one other than "running" rules it
  // out.
  if (!state.empty() && AsciiLower(state) != "running") return std::nullopt;
  std::string image = Text(entry, "Image");
  std::vector<ApiPort> ports;
  if (const Json* list = Field(entry, "Ports"); list != nullptr && list->is_array()) {
    for (const Json& p : *list) {
      ports.push_back({Text(p, "IP"), Integer(p, "PrivatePort"), Integer(p, "PublicPort"), Text(p, "Type")});
    }
  }
  // Matching on image and ports comes before the inspection, so a container that is not a match
  // costs no further request.
  auto match = MatchContainer(image, ports);
  if (!match) return std::nullopt;

  std::string full_id = Text(entry, "Id");
  std::map<std::string, std::string> env;
  std::vector<std::string> cmd;
  // A container whose inspection fails is still listed, with what an empty environment gives.
  if (auto inspect = InspectContainer(ctx, socket.path, full_id)) {
    env = ParseEnv(inspect->env);
    cmd = std::move(inspect->cmd);
  }
  std::string kind = match->kind;
  // An image matched as mysql is renamed when its environment has a key such as
  // MARIADB_ROOT_PASSWORD. This must precede ExtractCredentials, which is given the kind.
  if (kind == "mysql" && std::ranges::any_of(env, [](const auto& kv) { return kv.first.starts_with("MARIADB_"); })) {
    kind = "mariadb";
  }
  Credentials creds = ExtractCredentials(kind, env, cmd);

  Target t;
  Container& c = t.container;
  // Twelve characters is the short form the docker command prints; Resolve relies on this being a
  // prefix of the full id.
  c.id = full_id.substr(0, 12);
  c.containerName = CleanContainerName(Texts(Field(entry, "Names")), c.id);
  c.composeProject = Label(entry, "com.docker.compose.project");
  c.composeService = Label(entry, "com.docker.compose.service");
  c.displayName = !c.composeProject.empty() && !c.composeService.empty() ? c.composeProject + " / " + c.composeService
                                                                         : c.containerName;
  c.image = image;
  c.kind = kind;
  c.port = match->port;
  c.user = creds.user;
  c.database = creds.database;
  // Has to be read before the password is moved out below. The container record carries just this
  // flag, while the password itself stays in the Target.
  c.hasPassword = !creds.password.empty();
  c.status = Text(entry, "Status");
  c.runtime = socket.runtime;
  t.password = std::move(creds.password);
  t.params = std::move(creds.params);
  return t;
}

// Calls fn at most once, for the first socket whose listing succeeds. An engine with no matching
// containers still counts as answering and ends the search; a failed listing moves on to the next
// socket.
template <class Fn>
void ForEachAnswering(const Context& ctx, Fn&& fn) {
  for (const SocketCandidate& socket : DefaultSockets()) {
    // Passing ec selects the overload that does not throw; its value is not needed, as a path that
    // cannot be examined does not count as existing.
    std::error_code ec;
    // Any kind of file counts: a missing one costs no network call.
    if (!std::filesystem::exists(std::filesystem::symlink_status(socket.path, ec))) continue;
    auto listed = DiscoverSocket(ctx, socket);
    if (!listed) continue;
    fn(socket, std::move(*listed));
    return;
  }
}

}  // namespace

std::string RuntimeForPath(std::string_view path) {
  // The first match wins, and "Docker" is the fallback because other runtimes' paths also end in
  // docker.sock: "/home/u/.colima/default/docker.sock" gives "Colima".
  std::string lower = AsciiLower(path);
  if (lower.find("orbstack") != std::string::npos) return "OrbStack";
  if (lower.find("colima") != std::string::npos) return "Colima";
  if (lower.find(".rd/") != std::string::npos) return "Rancher Desktop";
  if (lower.find("podman") != std::string::npos) return "Podman";
  return "Docker";
}

// The order is the priority, as ForEachAnswering stops at the first socket that answers.
// DOCKER_HOST therefore comes ahead of the usual places.
std::vector<SocketCandidate> DefaultSockets() {
  std::vector<SocketCandidate> out;
  auto add = [&](std::string_view path, std::string runtime) {
    std::string p(TrimUnicodeSpace(path));
    // A path already in the list keeps its earlier place and label, so a DOCKER_HOST that names
    // /var/run/docker.sock does not make it tried twice.
    if (p.empty() || std::ranges::any_of(out, [&](const SocketCandidate& c) { return c.path == p; })) return;
    out.push_back({std::move(p), std::move(runtime)});
  };
  if (const char* host = std::getenv("DOCKER_HOST")) {
    std::string_view h = TrimUnicodeSpace(host);
    if (h.starts_with("unix://")) add(h.substr(7), RuntimeForPath(h.substr(7)));
  }
  std::string home = HomeFolder();
  if (!home.empty()) add(home + "/.docker/run/docker.sock", "Docker");
  add("/var/run/docker.sock", "Docker");
  if (!home.empty()) {
    add(home + "/.orbstack/run/docker.sock", "OrbStack");
    add(home + "/.colima/default/docker.sock", "Colima");
    add(home + "/.config/colima/default/docker.sock", "Colima");
    add(home + "/.rd/docker.sock", "Rancher Desktop");
    add(home + "/.local/share/containers/podman/machine/podman.sock", "Podman");
  }
  // Linux: rootless Podman and rootless Docker live under the user's runtime folder, rootful
  // Podman under /run.
  std::string runtime_dir;
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR")) runtime_dir = std::string(TrimUnicodeSpace(xdg));
  if (!runtime_dir.empty()) add(runtime_dir + "/podman/podman.sock", "Podman");
  add("/run/podman/podman.sock", "Podman");
  if (!runtime_dir.empty()) add(runtime_dir + "/docker.sock", "Docker");
  return out;
}

// Sends one list request, then one inspection after another for the matching entries, all under
// list_ctx. If time runs out midway, the remaining inspections fail and their containers are
// listed without what the environment would have told.
Result<std::vector<Target>> DiscoverSocket(const Context& ctx, const SocketCandidate& socket) {
  auto [list_ctx, cancel] = WithTimeout(ctx, kListingLimit);
  Body body = BRUME_TRY(EngineGet(list_ctx, socket.path, "/containers/json", kListLimit));
  if (body.status != 200) return Failf("docker list status {}", body.status);
  Json list = BRUME_TRY(ParseJson(body.text));
  if (!list.is_array()) return Fail("docker list is not a JSON list");
  std::vector<Target> out;
  for (const Json& entry : list) {
    if (!entry.is_object()) continue;
    if (auto t = TargetFromEntry(list_ctx, socket, entry)) out.push_back(std::move(*t));
  }
  std::ranges::stable_sort(out, [](const Target& a, const Target& b) {
    // By name without case; names equal but for case keep a fixed order between them.
    const Container& x = a.container;
    const Container& y = b.container;
    // The port comes last to separate equal names; entries equal in all three keep the engine's
    // order because the sort is stable.
    return std::tuple(AsciiLower(x.displayName), x.displayName, x.port) <
           std::tuple(AsciiLower(y.displayName), y.displayName, y.port);
  });
  cancel();
  return out;
}

DiscoveryResult Discover(const Context& ctx) {
  DiscoveryResult result;
  ForEachAnswering(ctx, [&](const SocketCandidate& socket, std::vector<Target> targets) {
    result.available = true;
    result.runtime = socket.runtime;
    // Moves out only the container part, so the passwords and params found on the way are dropped
    // with the targets.
    for (Target& t : targets) result.containers.push_back(std::move(t.container));
  });
  return result;
}

Result<Target> Resolve(const Context& ctx, std::string_view id) {
  std::string wanted(TrimUnicodeSpace(id));
  // An empty id must stop here, because every id starts with the empty string and the first
  // container would match.
  if (wanted.empty()) return Fail(std::string(kNotFound));
  std::optional<Target> found;
  ForEachAnswering(ctx, [&](const SocketCandidate&, std::vector<Target> targets) {
    for (Target& t : targets) {
      const std::string& short_id = t.container.id;
      // Accepts a shortened id or the full one: "3f2a" is a prefix of the stored twelve
      // characters, and a full id starts with them. If a short prefix fits several containers, the
      // first in display order is taken.
      if (short_id == wanted || short_id.starts_with(wanted) || wanted.starts_with(short_id)) {
        found = std::move(t);
        return;
      }
    }
  });
  // The same text covers no engine answering and no container matching, so callers cannot tell the
  // two apart.
  if (!found) return Fail(std::string(kNotFound));
  return std::move(*found);
}

}  // namespace brume::docker
