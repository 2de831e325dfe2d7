/*
 * Opens SSH sessions, directly over TCP or through a chain of jump hosts, and hands back an
 * authenticated client. OpenSSHWithDepth merges the caller's config with the settings resolved for
 * the host, then prepares the credentials before any connection is made. It opens the jump hosts
 * by calling itself once per hop, and dials the target through the last of them. The host key is
 * checked between key exchange and login, so no credential goes to a server whose key was not
 * accepted. A failure closes the session and the hops opened by that call, while cancelling the
 * context wakes a pending connect or handshake.
 */
#include "db/ssh/open.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <pwd.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "base/encoding.h"
#include "db/ssh/agent.h"
#include "db/ssh/known_hosts.h"
#include "db/ssh/ssh_config.h"

namespace brume::db {

namespace {

// Nesting depth, not chain length: the hops of one ProxyJump list all share a depth, and only a
// hop with its own ProxyJump goes deeper. The limit also ends aliases that jump through each other
// in a circle.
constexpr int kMaxDepth = 4;
// One budget for all addresses of a host together: if the first takes 14 seconds, the second has 1
// second left.
constexpr auto kDialLimit = std::chrono::seconds(15);
constexpr long kHandshakeSeconds = 30;

bool FileExists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

// USER wins over the password database; the result is empty when neither gives a name.
std::string CurrentUser() {
  if (const char* user = std::getenv("USER"); user != nullptr && *user != '\0') return user;
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr) return pw->pw_name;
  return "";
}

// The methods of one opening, tried in order: private keys, the agents, then the password
// (as itself and as every keyboard-interactive answer).
struct AuthPlan {
  std::vector<ssh_key> keys;
  std::unique_ptr<AgentMux> agent;
  // Kept apart from the secret, so that an empty password is still tried.
  bool password = false;
  std::string secret;

  AuthPlan() = default;
  // The destructor below would otherwise suppress the implicit move. Moving empties the source's
  // key list, so each key is freed once, and declaring the move also rules out copies.
  AuthPlan(AuthPlan&&) = default;
  ~AuthPlan() {
    for (ssh_key k : keys) ssh_key_free(k);
  }
};

// Gathers the credentials for cfg.auth without touching the network. "agent", "config" and "key"
// (or empty) have their own branches; any other value ends up as a password login.
Result<AuthPlan> BuildAuth(const store::SSHConfig& cfg, const ResolvedSSHConfig& resolved,
                           const std::vector<std::string>& sockets, const std::string& alias) {
  AuthPlan plan;
  std::string auth = cfg.auth;
  if (auth == "agent") {
    std::vector<SSHPublicKey> wanted;
    // The first of the two paths that parses as a public key picks the agent key; when neither
    // does, the agent is not narrowed to one key.
    auto pub = ParsePublicKeyFile(cfg.identity_key);
    if (!pub) pub = ParsePublicKeyFile(cfg.key_path);
    if (pub) wanted.push_back(*pub);
    bool only = !wanted.empty();
    plan.agent = BRUME_TRY(SshAgentAuth(sockets, std::move(wanted), only));
    return plan;
  }
  if (auth == "config") {
    std::vector<std::string> files;
    if (!TrimSpace(cfg.identity_key).empty()) files.push_back(ExpandHome(cfg.identity_key));
    if (!TrimSpace(cfg.key_path).empty()) files.push_back(ExpandHome(cfg.key_path));
    files.insert(files.end(), resolved.identity_files.begin(), resolved.identity_files.end());
    std::vector<SSHPublicKey> wanted;
    // Each file is tried as a public key, then as a private key, then by its ".pub" neighbour. A
    // private key that cannot be loaded, for instance for lack of its passphrase, can thus still
    // be used if the agent holds it. Files that fail all three are passed over.
    for (const std::string& file : files) {
      if (auto pub = ParsePublicKeyFile(file)) {
        wanted.push_back(*pub);
      } else if (auto key = LoadPrivateKeyFile(file, cfg.passphrase)) {
        plan.keys.push_back(*key);
      } else if (auto pub2 = ParsePublicKeyFile(file + ".pub")) {
        wanted.push_back(*pub2);
      }
    }
    bool only = resolved.identities_only && !wanted.empty();
    // A failing agent is no error by itself here; it matters only when no private key was loaded
    // either.
    if (auto agent = SshAgentAuth(sockets, std::move(wanted), only)) plan.agent = std::move(*agent);
    if (plan.keys.empty() && !plan.agent) {
      return Failf("no SSH key or agent available for ~/.ssh/config host {}", alias);
    }
    return plan;
  }
  if (auth == "key" || auth.empty()) {
    std::string path = ExpandHome(cfg.key_path);
    // The configured path comes first, then the first resolved identity file, then id_ed25519 if
    // it exists, else id_rsa.
    if (path.empty() && !resolved.identity_files.empty()) path = resolved.identity_files.front();
    if (path.empty()) {
      std::string ed = ExpandHome("~/.ssh/id_ed25519");
      path = FileExists(ed) ? ed : ExpandHome("~/.ssh/id_rsa");
    }
    std::vector<SSHPublicKey> wanted;
    std::optional<Error> key_error;
    if (auto pub = ParsePublicKeyFile(path)) {
      wanted.push_back(*pub);
    } else if (auto key = LoadPrivateKeyFile(path, cfg.passphrase)) {
      plan.keys.push_back(*key);
    } else {
      // Held back because the agent may still supply the key; it is reported only if the agent
      // fails too, as it says more than a general message.
      key_error = key.error();
      if (auto pub2 = ParsePublicKeyFile(path + ".pub")) wanted.push_back(*pub2);
    }
    // With a private key loaded, wanted is empty and the agent stays an unrestricted second
    // choice; with just a public key, the agent is asked for that key alone.
    bool only = !wanted.empty() && plan.keys.empty();
    if (auto agent = SshAgentAuth(sockets, std::move(wanted), only)) {
      plan.agent = std::move(*agent);
    } else if (plan.keys.empty() && key_error) {
      return Fail(*key_error);
    }
    if (plan.keys.empty() && !plan.agent) return Fail("no SSH key or agent available");
    return plan;
  }
  plan.password = true;
  plan.secret = cfg.password;
  return plan;
}

Result<void> Authenticate(ssh_session session, AuthPlan& plan) {
  std::vector<std::string> tried;
  // Only SSH_AUTH_ERROR ends the attempt here. A denied or partial result returns nullopt, so that
  // the next key or method gets its turn.
  auto refused = [&](int rc) -> std::optional<Error> {
    if (rc == SSH_AUTH_ERROR) return Error(fmt::format("SSH handshake: {}", ssh_get_error(session)));
    return std::nullopt;
  };
  for (ssh_key key : plan.keys) {
    int rc = ssh_userauth_publickey(session, nullptr, key);
    if (rc == SSH_AUTH_SUCCESS) return {};
    if (auto e = refused(rc)) return Fail(*e);
    tried.emplace_back("publickey");
  }
  if (plan.agent) {
    ssh_set_agent_socket(session, plan.agent->TakeClientFd());
    int rc = ssh_userauth_agent(session, nullptr);
    if (rc == SSH_AUTH_SUCCESS) return {};
    // Looked at before the general error, so the user learns that the agent lacks the key instead
    // of reading the library's text.
    if (plan.agent->NoMatchingKey()) {
      return Fail(
          "SSH handshake: matching public key was not found in the running SSH agent (check that 1Password is "
          "unlocked and the key is authorized)");
    }
    if (auto e = refused(rc)) return Fail(*e);
    tried.emplace_back("agent");
  }
  if (plan.password) {
    int rc = ssh_userauth_password(session, nullptr, plan.secret.c_str());
    if (rc == SSH_AUTH_SUCCESS) return {};
    tried.emplace_back("password");
    rc = ssh_userauth_kbdint(session, nullptr, nullptr);
    // SSH_AUTH_INFO means the server sent another set of prompts, possibly an empty one that still
    // needs a reply. The bound of 8 rounds stops a server that keeps asking.
    for (int round = 0; rc == SSH_AUTH_INFO && round < 8; round++) {
      int prompts = ssh_userauth_kbdint_getnprompts(session);
      for (int i = 0; i < prompts; i++)
        ssh_userauth_kbdint_setanswer(session, static_cast<unsigned>(i), plan.secret.c_str());
      rc = ssh_userauth_kbdint(session, nullptr, nullptr);
    }
    if (rc == SSH_AUTH_SUCCESS) return {};
    tried.emplace_back("keyboard-interactive");
  }
  std::string list;
  for (const auto& t : tried) list += (list.empty() ? "" : ", ") + t;
  return Failf("SSH handshake: the server refused the credentials (tried {})", list.empty() ? "nothing" : list);
}

// Brackets keep an IPv6 host's colons apart from the port: "::1" and 22 give "[::1]:22", "db" and
// 22 give "db:22".
std::string JoinAddress(const std::string& host, int port) {
  return host.find(':') != std::string::npos ? fmt::format("[{}]:{}", host, port) : fmt::format("{}:{}", host, port);
}

// The numeric address of the connected peer, or empty when it cannot be read or is neither IPv4
// nor IPv6.
std::string PeerAddress(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "";
  char text[INET6_ADDRSTRLEN] = {0};
  if (ss.ss_family == AF_INET) {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
    return JoinAddress(text, ntohs(a->sin_port));
  }
  if (ss.ss_family == AF_INET6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
    return JoinAddress(text, ntohs(a->sin6_port));
  }
  return "";
}

// A TCP connection within the dial limit, abandoned when the context ends.
Result<int> DialTCP(const Context& ctx, const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  if (int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
    return Failf("dial tcp {}: lookup {}: {}", JoinAddress(host, port), host, gai_strerror(rc));
  }
  int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // Cancelling makes the eventfd readable, which wakes the poll below at once instead of at the
  // deadline.
  CancelHook hook = ctx.OnCancel([wake] {
    uint64_t one = 1;
    ssize_t ignored = write(wake, &one, sizeof one);
    (void)ignored;
  });
  auto deadline = Clock::now() + kDialLimit;
  std::string last = "no address";
  int result = -1;
  for (addrinfo* a = found; a != nullptr && result < 0; a = a->ai_next) {
    int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) continue;
    int rc = connect(fd, a->ai_addr, a->ai_addrlen);
    if (rc != 0 && errno == EINPROGRESS) {
      pollfd p[2] = {{.fd = fd, .events = POLLOUT, .revents = 0}, {.fd = wake, .events = POLLIN, .revents = 0}};
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      int ready = left > 0 ? poll(p, 2, static_cast<int>(left)) : 0;
      int err = 0;
      socklen_t len = sizeof err;
      // Writability alone does not prove a connection, since a refused one also wakes the poll;
      // SO_ERROR holds the real outcome. If only the eventfd fired, err stays 0 and the attempt
      // counts as cancelled.
      if (ready > 0 && (p[0].revents != 0) && getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) {
        rc = 0;
      } else {
        errno = ready == 0 ? ETIMEDOUT : (err != 0 ? err : ECANCELED);
      }
    }
    if (rc == 0) {
      result = fd;
      break;
    }
    last = std::strerror(errno);
    close(fd);
    if (ctx.Done() || Clock::now() >= deadline) break;
  }
  freeaddrinfo(found);
  close(wake);
  // Checked before the dial result, so a cancelled dial reports the cancellation and not a connect
  // error.
  BRUME_CHECK(ctx.Err());
  if (result < 0) return Failf("dial tcp {}: {}", JoinAddress(host, port), last);
  int fl = fcntl(result, F_GETFL);
  // Non-blocking mode served only the timed connect; the caller gets a blocking socket.
  fcntl(result, F_SETFL, fl & ~O_NONBLOCK);
  return result;
}

}  // namespace

// Turns one "user@host:port" entry into a config whose keys come from the hop's own resolved
// settings. "bob@jump:2200" gives user bob, host jump and port 2200; a missing user or port stays
// empty or 0 for OpenSSHWithDepth to fill in.
store::SSHConfig ParseProxyJumpHop(std::string_view hop, const std::string& agent_socket) {
  store::SSHConfig cfg;
  cfg.enabled = true;
  cfg.auth = "config";
  cfg.agent_socket = agent_socket;
  std::string_view rest = hop;
  if (size_t at = rest.find('@'); at != std::string_view::npos) {
    cfg.user = rest.substr(0, at);
    rest = rest.substr(at + 1);
  }
  std::string host;
  int port = 0;
  bool split = false;
  if (!rest.empty() && rest.front() == '[') {
    size_t close = rest.find("]:");
    if (close != std::string_view::npos && rest.find(']') == close) {
      host = rest.substr(1, close - 1);
      std::string p(rest.substr(close + 2));
      // Fewer than six digits keeps std::stoi within range; anything else becomes 0, which counts
      // as no port given.
      port = !p.empty() && p.size() < 6 && std::all_of(p.begin(), p.end(), ::isdigit) ? std::stoi(p) : 0;
      split = true;
    }
  } else if (size_t colon = rest.find(':'); colon != std::string_view::npos && rest.rfind(':') == colon) {
    host = rest.substr(0, colon);
    std::string p(rest.substr(colon + 1));
    port = !p.empty() && p.size() < 6 && std::all_of(p.begin(), p.end(), ::isdigit) ? std::stoi(p) : 0;
    split = true;
  }
  cfg.host = split ? host : std::string(rest);
  cfg.port = port;
  return cfg;
}

Result<std::shared_ptr<SSHClient>> OpenSSH(const Context& ctx, const store::SSHConfig& cfg) {
  return OpenSSHWithDepth(ctx, nullptr, 0, cfg);
}

// A non-null through carries the connection and makes the host's own ProxyJump be ignored. The
// caller keeps the duty to close it on failure.
Result<std::shared_ptr<SSHClient>> OpenSSHWithDepth(const Context& ctx, std::shared_ptr<SSHClient> through, int depth,
                                                    const store::SSHConfig& cfg) {
  if (depth > kMaxDepth) return Fail("SSH ProxyJump chain is too deep");
  std::string alias(TrimSpace(cfg.host));
  if (alias.empty()) return Fail("SSH host is required");
  ResolvedSSHConfig resolved = ResolveSSHConfig(alias);
  std::string hostname = resolved.host_name.empty() ? alias : resolved.host_name;
  int port = cfg.port;
  // With "config", 22 is taken as the unset default, so a resolved 2200 replaces it while an
  // explicit 2222 stays. For other methods only 0 gives way to the resolved port.
  if (cfg.auth == "config" && port == 22 && resolved.port > 0) port = resolved.port;
  if (port == 0 && resolved.port > 0) port = resolved.port;
  if (port == 0) port = 22;
  std::string user(TrimSpace(cfg.user));
  if (user.empty()) user = resolved.user;
  if (user.empty()) user = CurrentUser();
  std::vector<std::string> sockets;
  if (!TrimSpace(cfg.agent_socket).empty()) {
    sockets.push_back(cfg.agent_socket);
  } else if (!resolved.identity_agent.empty()) {
    sockets.push_back(resolved.identity_agent);
  }
  // Done before any hop is opened, so missing credentials fail early with nothing to close.
  AuthPlan plan = BRUME_TRY(BuildAuth(cfg, resolved, sockets, alias));

  // Jump hosts: each hop through the one before it; the target through the last.
  std::shared_ptr<SSHClient> chain;  // opened here, closed here on failure
  if (!through && !resolved.proxy_jump.empty()) {
    std::string_view text = resolved.proxy_jump;
    // For "a,b", a is opened first with a null chain, then b through a. Only the first hop can
    // therefore follow a ProxyJump of its own. Empty pieces are skipped.
    while (true) {
      size_t comma = text.find(',');
      std::string_view piece = text.substr(0, comma);
      store::SSHConfig hop = ParseProxyJumpHop(TrimSpace(piece), cfg.agent_socket);
      if (!TrimSpace(hop.host).empty()) {
        auto client = OpenSSHWithDepth(ctx, chain, depth + 1, hop);
        if (!client) {
          if (chain) chain->Close();
          return Failf("SSH ProxyJump ({}): {}", piece, client.error().Message());
        }
        chain = std::move(*client);
      }
      if (comma == std::string_view::npos) break;
      text = text.substr(comma + 1);
    }
    through = chain;
  }
  // Closes only what this call opened; a through passed in by the caller is left alone.
  auto give_up = [&](Error e) {
    if (chain) chain->Close();
    return Fail(std::move(e));
  };

  std::string address = JoinAddress(hostname, port);
  Result<int> dialled = through ? through->OpenStream(ctx, hostname, port) : DialTCP(ctx, hostname, port);
  if (!dialled) {
    std::string msg = dialled.error().Message();
    // A failure that already carries the prefix is not given a second one.
    return give_up(Error(msg.starts_with("SSH connect: ") ? msg : "SSH connect: " + msg));
  }
  int fd = *dialled;
  // Behind a jump host the descriptor's peer is not the target, so there is no remote address to
  // match.
  std::string remote = through ? "" : PeerAddress(fd);

  KnownHostFiles policy = KnownHostFilesFor(resolved);
  std::vector<std::string> algorithms;
  // Must be settled before the handshake: a server with several keys should present a type already
  // on record, or a known host could look unknown.
  if (!policy.off) algorithms = PreferredHostKeyAlgorithms(policy.files, address, remote);

  ssh_session session = ssh_new();
  if (session == nullptr) {
    // The session does not hold the descriptor yet, so it is closed by hand; later failures go
    // through fail_session.
    close(fd);
    return give_up(Error("SSH handshake: out of memory"));
  }
  bool no = false;
  long limit = kHandshakeSeconds;
  // Keeps libssh from reading config files itself and overriding the values resolved above.
  ssh_options_set(session, SSH_OPTIONS_PROCESS_CONFIG, &no);
  ssh_options_set(session, SSH_OPTIONS_HOST, hostname.c_str());
  ssh_options_set(session, SSH_OPTIONS_PORT, &port);
  ssh_options_set(session, SSH_OPTIONS_USER, user.c_str());
  ssh_options_set(session, SSH_OPTIONS_TIMEOUT, &limit);
  // Makes libssh run over the connected descriptor instead of dialling the host, which would
  // bypass the jump chain.
  ssh_options_set(session, SSH_OPTIONS_FD, &fd);
  if (!algorithms.empty()) {
    std::string list;
    for (const auto& a : algorithms) list += (list.empty() ? "" : ",") + a;
    ssh_options_set(session, SSH_OPTIONS_HOSTKEYS, list.c_str());
  }
  auto fail_session = [&](Error e) {
    FreeSSHSession(session, fd);
    return give_up(std::move(e));
  };
  {
    // Shutting the socket down makes blocked handshake and login calls return, while the
    // descriptor number stays valid for the cleanup. The enclosing block ends the hook before the
    // session is handed to the client.
    CancelHook hook = ctx.OnCancel([fd] { shutdown(fd, SHUT_RDWR); });
    if (ssh_connect(session) != SSH_OK) {
      if (ctx.Done()) return fail_session(ctx.Err().error());
      return fail_session(Error(fmt::format("SSH handshake: {}", ssh_get_error(session))));
    }
    ssh_key server_key = nullptr;
    if (ssh_get_server_publickey(session, &server_key) != SSH_OK) {
      return fail_session(Error(fmt::format("SSH handshake: {}", ssh_get_error(session))));
    }
    char* b64 = nullptr;
    // The key is exported as base64 and decoded to the wire form that known-hosts entries are
    // compared in.
    int rc = ssh_pki_export_pubkey_base64(server_key, &b64);
    ssh_key_free(server_key);
    auto blob = rc == SSH_OK ? Base64Decode(b64) : Result<std::string>(Fail("unreadable host key"));
    ssh_string_free_char(b64);
    if (!blob) return fail_session(Error("SSH handshake: the server's host key is unreadable"));
    auto key = ParseSSHPublicKeyBlob(std::move(*blob));
    if (!key) return fail_session(Error("SSH handshake: " + key.error().Message()));
    // Has to stay ahead of Authenticate, or a password could reach a server whose key was refused.
    if (auto checked = CheckHostKey(policy, address, remote, *key); !checked) {
      const std::string& text = checked.error().Message();
      for (std::string_view token : {kHostKeyChangedToken, kHostKeyUnknownToken}) {
        // Cuts off any text before the token, so the message starts with it and its record
        // follows.
        if (size_t at = text.find(token); at != std::string::npos) return fail_session(Error(text.substr(at)));
      }
      return fail_session(Error("SSH handshake: " + text));
    }
    if (auto authed = Authenticate(session, plan); !authed) {
      // A cancelled login fails through the shut socket, so the context's error is reported in
      // place of the misleading library one.
      if (ctx.Done()) return fail_session(ctx.Err().error());
      return fail_session(authed.error());
    }
  }
  plan.agent.reset();  // agent connections serve the handshake only
  // The client is given through as well, because its stream runs over that jump connection.
  return std::make_shared<SSHClient>(session, address, through);
}

}  // namespace brume::db
