#include "db/ssh/agent.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

#include "base/encoding.h"
#include "base/files.h"
#include "db/ssh/ssh_config.h"
#include "paths/paths.h"

namespace brume::db {

void to_json(Json& j, const SSHAgentInfo& v) { j = Json{{"id", v.id}, {"label", v.label}, {"socket", v.socket}}; }

namespace {

std::string EnvTrimmed(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? "" : std::string(TrimSpace(value));
}

std::string RuntimeFolder() {
  std::string dir = EnvTrimmed("XDG_RUNTIME_DIR");
  return dir.empty() ? fmt::format("/run/user/{}", getuid()) : dir;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return !path.empty() && stat(path.c_str(), &st) == 0;
}

}  // namespace

std::vector<SSHAgentInfo> DetectSSHAgents() {
  std::vector<SSHAgentInfo> candidates;
  if (std::string agent = ResolveSSHConfig("*").identity_agent; !agent.empty()) {
    candidates.push_back({"ssh-config", LabelForAgentSocket(agent) + " (~/.ssh/config)", agent});
  }
  // The agents of a Linux desktop, where each keeps its socket.
  std::string runtime = RuntimeFolder();
  candidates.push_back({"1password", "1Password", "~/.1password/agent.sock"});
  candidates.push_back({"bitwarden", "Bitwarden", "~/.bitwarden-ssh-agent.sock"});
  candidates.push_back(
      {"bitwarden-app", "Bitwarden", "~/.var/app/com.bitwarden.desktop/data/.bitwarden-ssh-agent.sock"});
  candidates.push_back({"yubikey", "YubiKey Agent", paths::Join({runtime, "yubikey-agent", "yubikey-agent.sock"})});
  candidates.push_back({"gpg-agent", "GPG Agent", paths::Join({runtime, "gnupg", "S.gpg-agent.ssh"})});
  candidates.push_back({"gpg-agent-home", "GPG Agent", "~/.gnupg/S.gpg-agent.ssh"});
  if (std::string home = EnvTrimmed("GNUPGHOME"); !home.empty()) {
    candidates.push_back({"gpg-agent-env", "GPG Agent", paths::Join({home, "S.gpg-agent.ssh"})});
  }
  if (std::string sock = EnvTrimmed("SSH_AUTH_SOCK"); !sock.empty()) {
    candidates.push_back({"env", LabelForAgentSocket(sock), sock});
  }
  std::vector<SSHAgentInfo> found;
  for (auto& c : candidates) {
    std::string path = CleanAgentPath(c.socket);
    if (path.empty() || !Exists(path)) continue;
    path = paths::Clean(path);
    bool seen = std::any_of(found.begin(), found.end(), [&](const SSHAgentInfo& f) { return f.socket == path; });
    if (seen) continue;
    c.socket = path;
    found.push_back(std::move(c));
  }
  return found;
}

std::optional<SSHPublicKey> ParsePublicKeyFile(const std::string& raw) {
  std::string path = ExpandHome(raw);
  if (path.empty()) return std::nullopt;
  auto text = ReadFileBytes(path);
  if (!text) return std::nullopt;
  std::istringstream in(*text);
  std::string line;
  while (std::getline(in, line)) {
    std::string_view t = TrimSpace(line);
    if (t.empty() || t.front() == '#') continue;
    std::istringstream fields{std::string(t)};
    std::string type, b64;
    fields >> type >> b64;
    auto blob = Base64Decode(b64);
    if (!blob) continue;
    auto key = ParseSSHPublicKeyBlob(std::move(*blob));
    if (key && key->type == type) return std::move(*key);
  }
  return std::nullopt;
}

namespace {

// Whether a private key file needs a passphrase: PEM's encryption headers, or an
// OpenSSH key whose cipher is not "none".
bool KeyIsEncrypted(const std::string& text) {
  if (text.find("ENCRYPTED") != std::string::npos) return true;
  const std::string begin = "-----BEGIN OPENSSH PRIVATE KEY-----";
  size_t at = text.find(begin);
  if (at == std::string::npos) return false;
  size_t end = text.find("-----END", at + begin.size());
  std::string body;
  for (char c : text.substr(at + begin.size(), end - at - begin.size())) {
    if (!std::isspace(static_cast<unsigned char>(c))) body += c;
  }
  auto bytes = Base64Decode(body);
  const std::string magic("openssh-key-v1\0", 15);
  if (!bytes || bytes->size() < magic.size() + 4 || bytes->compare(0, magic.size(), magic) != 0) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes->data()) + magic.size();
  uint32_t n = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
  if (n > bytes->size() - magic.size() - 4) return false;
  return bytes->compare(magic.size() + 4, n, "none") != 0;
}

}  // namespace

Result<ssh_key> LoadPrivateKeyFile(const std::string& path, const std::string& passphrase) {
  auto text = ReadFileBytes(path);
  if (!text) return Wrap(text.error(), "read SSH key");
  ssh_key key = nullptr;
  int rc = ssh_pki_import_privkey_base64(text->c_str(), passphrase.empty() ? nullptr : passphrase.c_str(), nullptr,
                                         nullptr, &key);
  if (rc == SSH_OK) return key;
  if (KeyIsEncrypted(*text)) {
    if (passphrase.empty()) return Fail("SSH key is encrypted — enter its passphrase or switch to SSH Agent");
    return Fail("parse SSH key: the passphrase is wrong");
  }
  return Fail("parse SSH key: not a private key libssh can read (OpenSSH or PEM format)");
}

bool MatchesAnyPubKey(std::string_view blob, const std::vector<SSHPublicKey>& keys) {
  return std::any_of(keys.begin(), keys.end(), [&](const SSHPublicKey& k) { return k.blob == blob; });
}

// ---------------------------------------------------------------------------------------
// The agent protocol: a uint32 length, then the message type and its body.

namespace {

constexpr unsigned char kAgentFailure = 5;
constexpr unsigned char kRequestIdentities = 11;
constexpr unsigned char kIdentitiesAnswer = 12;
constexpr unsigned char kSignRequest = 13;

void PutU32(std::string& out, uint32_t v) {
  out += static_cast<char>(v >> 24);
  out += static_cast<char>(v >> 16);
  out += static_cast<char>(v >> 8);
  out += static_cast<char>(v);
}

void PutString(std::string& out, std::string_view s) {
  PutU32(out, static_cast<uint32_t>(s.size()));
  out += s;
}

bool GetU32(std::string_view& in, uint32_t& v) {
  if (in.size() < 4) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  v = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
  in.remove_prefix(4);
  return true;
}

bool GetString(std::string_view& in, std::string_view& s) {
  uint32_t n = 0;
  if (!GetU32(in, n) || n > in.size()) return false;
  s = in.substr(0, n);
  in.remove_prefix(n);
  return true;
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool ReadAll(int fd, char* buf, size_t n) {
  while (n > 0) {
    ssize_t got = recv(fd, buf, n, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    buf += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

// One message (type and body) without its length.
std::optional<std::string> ReadMessage(int fd) {
  char len[4];
  if (!ReadAll(fd, len, 4)) return std::nullopt;
  std::string_view lv(len, 4);
  uint32_t n = 0;
  GetU32(lv, n);
  if (n == 0 || n > 256 * 1024) return std::nullopt;
  std::string body(n, '\0');
  if (!ReadAll(fd, body.data(), n)) return std::nullopt;
  return body;
}

bool WriteMessage(int fd, std::string_view body) {
  std::string out;
  PutString(out, body);
  return WriteAll(fd, out);
}

std::optional<std::string> Ask(int fd, std::string_view body) {
  if (!WriteMessage(fd, body)) return std::nullopt;
  return ReadMessage(fd);
}

// A Unix stream connection with a time limit on the connect.
int ConnectUnix(const std::string& path, int timeout_ms) {
  sockaddr_un addr{};
  if (path.size() >= sizeof addr.sun_path) return -1;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size());
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  int rc = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  if (rc != 0 && (errno == EINPROGRESS || errno == EAGAIN)) {
    pollfd p{.fd = fd, .events = POLLOUT, .revents = 0};
    int err = 0;
    socklen_t len = sizeof err;
    if (poll(&p, 1, timeout_ms) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) rc = 0;
  }
  if (rc != 0) {
    close(fd);
    return -1;
  }
  // Back to blocking, with a limit on each answer (an agent may ask its user to approve
  // a signature, so that limit is generous).
  timeval tv{.tv_sec = 120, .tv_usec = 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  int fl = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  return fd;
}

}  // namespace

Result<std::unique_ptr<AgentMux>> SshAgentAuth(const std::vector<std::string>& sockets, std::vector<SSHPublicKey> keys,
                                               bool only_matching) {
  std::vector<std::string> paths_found;
  bool named = false;
  for (const std::string& s : sockets) {
    std::string path = CleanAgentPath(s);
    if (path.empty()) continue;
    named = true;
    if (std::find(paths_found.begin(), paths_found.end(), path) == paths_found.end() && Exists(path)) {
      paths_found.push_back(path);
    }
  }
  if (named && paths_found.empty()) return Failf("SSH agent socket not found: {}", sockets.front());
  if (!named) {
    for (const auto& agent : DetectSSHAgents()) paths_found.push_back(agent.socket);
  }
  std::unique_ptr<AgentMux> mux(new AgentMux());
  for (const std::string& path : paths_found) {
    int fd = ConnectUnix(path, 2000);
    if (fd >= 0) mux->agents_.push_back(fd);
  }
  if (mux->agents_.empty()) {
    return Fail("no running SSH agent found (check 1Password SSH Agent, Secretive, SSH_AUTH_SOCK, or ssh-add)");
  }
  mux->keys_ = std::move(keys);
  mux->only_matching_ = only_matching;
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return Fail(ErrnoError("socketpair", "", errno));
  mux->serve_fd_ = pair[0];
  mux->client_fd_ = pair[1];
  mux->thread_ = std::thread([m = mux.get()] { m->Serve(); });
  return mux;
}

AgentMux::~AgentMux() {
  if (serve_fd_ >= 0) shutdown(serve_fd_, SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
  if (serve_fd_ >= 0) close(serve_fd_);
  if (client_fd_ >= 0) close(client_fd_);
  for (int fd : agents_) close(fd);
}

int AgentMux::TakeClientFd() { return std::exchange(client_fd_, -1); }

void AgentMux::Serve() {
  while (auto request = ReadMessage(serve_fd_)) {
    auto type = static_cast<unsigned char>((*request)[0]);
    std::string answer;
    if (type == kRequestIdentities) {
      answer = Identities();
    } else if (type == kSignRequest) {
      answer = Sign(*request);
    } else {
      answer = std::string(1, static_cast<char>(kAgentFailure));
    }
    if (!WriteMessage(serve_fd_, answer)) return;
  }
}

std::string AgentMux::Identities() {
  struct Identity {
    std::string blob, comment;
  };
  std::vector<Identity> first, second;
  owners_.clear();
  for (int agent : agents_) {
    auto reply = Ask(agent, std::string(1, static_cast<char>(kRequestIdentities)));
    if (!reply || static_cast<unsigned char>((*reply)[0]) != kIdentitiesAnswer) continue;
    std::string_view in = std::string_view(*reply).substr(1);
    uint32_t count = 0;
    if (!GetU32(in, count)) continue;
    for (uint32_t i = 0; i < count; i++) {
      std::string_view blob, comment;
      if (!GetString(in, blob) || !GetString(in, comment)) break;
      bool seen = std::any_of(owners_.begin(), owners_.end(), [&](const auto& o) { return o.first == blob; });
      if (seen) continue;
      owners_.emplace_back(std::string(blob), agent);
      if (MatchesAnyPubKey(blob, keys_)) {
        first.push_back({std::string(blob), std::string(comment)});
      } else if (!only_matching_ || keys_.empty()) {
        second.push_back({std::string(blob), std::string(comment)});
      }
    }
  }
  first.insert(first.end(), second.begin(), second.end());
  if (first.empty() && !keys_.empty() && only_matching_) no_matching_ = true;
  std::string out(1, static_cast<char>(kIdentitiesAnswer));
  PutU32(out, static_cast<uint32_t>(first.size()));
  for (const auto& id : first) {
    PutString(out, id.blob);
    PutString(out, id.comment);
  }
  return out;
}

std::string AgentMux::Sign(std::string_view request) {
  std::string_view in = request.substr(1);
  std::string_view blob;
  if (GetString(in, blob)) {
    for (const auto& [owned, agent] : owners_) {
      if (owned != blob) continue;
      if (auto reply = Ask(agent, request)) return *reply;
      break;
    }
  }
  return std::string(1, static_cast<char>(kAgentFailure));
}

}  // namespace brume::db
