#include "db/ssh/known_hosts.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <libssh/libssh.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/file.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <mutex>
#include <ranges>
#include <set>
#include <sstream>

#include "base/encoding.h"
#include "base/files.h"
#include "base/json.h"
#include "base/strings.h"
#include "paths/paths.h"

namespace brume::db {

namespace {

// Serialises every change this process makes to known-hosts files; other processes are
// kept out by each file's flock (LockedFile).
std::mutex knownHostsMu;

// A host key handed to the interface in a prompt (unknown or changed), which the person may
// then trust. Kept in the back end, so that a page can only trust what Brume offered.
struct OfferedKey {
  std::string normal;  // the address in known-hosts normal form
  std::string address, remote;
  std::string blob;
};
constexpr size_t kMaxOffered = 64;

std::mutex offeredMu;
// Guarded by offeredMu: the newest offers last.
std::deque<OfferedKey> offered;

void RememberOffer(std::string_view address, std::string_view remote, const SSHPublicKey& key) {
  std::string host;
  int port = 22;
  if (!SplitHostPort(address, host, port)) return;
  OfferedKey offer{KnownHostsNormal(host, port), std::string(address), std::string(remote), key.blob};
  std::lock_guard lock(offeredMu);
  std::erase_if(offered, [&](const OfferedKey& o) { return o.normal == offer.normal && o.blob == offer.blob; });
  offered.push_back(std::move(offer));
  if (offered.size() > kMaxOffered) offered.pop_front();
}

std::optional<OfferedKey> FindOffer(const std::string& normal, const std::string& blob) {
  std::lock_guard lock(offeredMu);
  for (const OfferedKey& key : std::views::reverse(offered)) {
    if (key.normal == normal && key.blob == blob) return key;
  }
  return std::nullopt;
}

void ForgetOffer(const std::string& normal, const std::string& blob) {
  std::lock_guard lock(offeredMu);
  std::erase_if(offered, [&](const OfferedKey& o) { return o.normal == normal && o.blob == blob; });
}

// A known-hosts file, open and locked with flock until destroyed: other Brume processes,
// and programs that lock the file too, wait while it is read or rewritten. The file is
// rewritten in place, so that the lock stays on the one file every writer opens.
class LockedFile {
 public:
  static Result<LockedFile> Open(const std::string& path, int flags, int how) {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0600);
    if (fd < 0) return Fail(ErrnoError("open", path, errno));
    LockedFile file(fd, path);
    while (::flock(fd, how) != 0) {
      if (errno != EINTR) return Fail(ErrnoError("lock", path, errno));
    }
    return file;
  }
  LockedFile(LockedFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}
  LockedFile(const LockedFile&) = delete;
  LockedFile& operator=(const LockedFile&) = delete;
  LockedFile& operator=(LockedFile&&) = delete;
  ~LockedFile() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }

  Result<std::string> Read() const {
    std::string out;
    char buffer[65536];
    for (;;) {
      ssize_t n = ::pread(fd_, buffer, sizeof buffer, static_cast<off_t>(out.size()));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Fail(ErrnoError("read", path_, errno));
      if (n == 0) return out;
      out.append(buffer, static_cast<size_t>(n));
    }
  }

  Result<off_t> Size() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return Fail(ErrnoError("stat", path_, errno));
    return st.st_size;
  }

  // Writes text at the end, after a line feed when the last line has none.
  Result<void> Append(std::string_view text) {
    std::string data(text);
    off_t size = BRUME_TRY(Size());
    char last = '\n';
    if (size > 0 && ::pread(fd_, &last, 1, size - 1) == 1 && last != '\n') data.insert(0, "\n");
    // O_APPEND: a program appending without the lock is not overwritten either.
    int flags = ::fcntl(fd_, F_GETFL);
    if (flags < 0 || ::fcntl(fd_, F_SETFL, flags | O_APPEND) != 0) return Fail(ErrnoError("write", path_, errno));
    return WriteAll(data, -1);
  }

  // Replaces the whole content.
  Result<void> Rewrite(std::string_view content) {
    int flags = ::fcntl(fd_, F_GETFL);
    if (flags < 0 || ::fcntl(fd_, F_SETFL, flags & ~O_APPEND) != 0) return Fail(ErrnoError("write", path_, errno));
    BRUME_CHECK(WriteAll(content, 0));
    if (::ftruncate(fd_, static_cast<off_t>(content.size())) != 0) return Fail(ErrnoError("write", path_, errno));
    if (::fsync(fd_) != 0) return Fail(ErrnoError("write", path_, errno));
    return {};
  }

 private:
  LockedFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

  // At `at`, or at the end when `at` is negative.
  Result<void> WriteAll(std::string_view data, off_t at) {
    for (size_t done = 0; done < data.size();) {
      ssize_t n = at < 0 ? ::write(fd_, data.data() + done, data.size() - done)
                         : ::pwrite(fd_, data.data() + done, data.size() - done, at + static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Fail(ErrnoError("write", path_, errno));
      done += static_cast<size_t>(n);
    }
    return {};
  }

  int fd_;
  std::string path_;
};

// The file's lines without host's exact entries, each ending in a line feed; sets changed
// when an entry was removed.
std::string StripHost(const std::string& text, const std::vector<std::string>& normals, bool& changed) {
  std::string out;
  changed = false;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string_view line(text.data() + start, (end == std::string::npos ? text.size() : end) - start);
    std::string kept = StripHostFromKnownHostsLine(line, normals);
    if (kept != line) changed = true;
    if (!kept.empty() || line.empty()) {
      out += kept;
      out += '\n';
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) i++;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') i++;
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

std::vector<std::string_view> SplitComma(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t comma = text.find(',', start);
    parts.push_back(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) return parts;
    start = comma + 1;
  }
}

std::string UnpaddedBase64(std::string_view bytes) {
  std::string text = Base64Encode(bytes);
  while (!text.empty() && text.back() == '=') text.pop_back();
  return text;
}

// "|1|salt|hash": HMAC-SHA1 of the name keyed by the salt.
bool HashedNameMatches(std::string_view entry, std::string_view normal) {
  if (!entry.starts_with("|1|")) return false;
  std::string_view rest = entry.substr(3);
  size_t bar = rest.find('|');
  if (bar == std::string_view::npos) return false;
  auto salt = Base64Decode(rest.substr(0, bar));
  auto hash = Base64Decode(rest.substr(bar + 1));
  if (!salt || !hash) return false;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha1(), salt->data(), static_cast<int>(salt->size()), reinterpret_cast<const unsigned char*>(normal.data()),
       normal.size(), digest, &len);
  return len == hash->size() && std::equal(hash->begin(), hash->end(), reinterpret_cast<const char*>(digest));
}

bool IsIP(std::string_view host) {
  std::string h(host);
  unsigned char buf[sizeof(in6_addr)];
  return inet_pton(AF_INET, h.c_str(), buf) == 1 || inet_pton(AF_INET6, h.c_str(), buf) == 1;
}

// The normal forms that a lookup matches lines against.
std::vector<std::string> Candidates(std::string_view address, std::string_view remote, bool also_remote) {
  std::vector<std::string> normals;
  std::string host;
  int port = 22;
  if (!address.empty() && SplitHostPort(address, host, port)) normals.push_back(KnownHostsNormal(host, port));
  if ((normals.empty() || also_remote) && !remote.empty() && SplitHostPort(remote, host, port)) {
    std::string normal = KnownHostsNormal(host, port);
    if (std::find(normals.begin(), normals.end(), normal) == normals.end()) normals.push_back(normal);
  }
  return normals;
}

std::string KeyLine(std::string_view normal, const SSHPublicKey& key) {
  return fmt::format("{} {} {}\n", normal, key.type, Base64Encode(key.blob));
}

// The record the interface reads after a token, keys in a fixed order; ASCII only, so
// that the " — " after it cannot occur inside it.
std::string MismatchJSON(std::string_view address, std::string_view remote, const SSHPublicKey& key,
                         const KnownHostLine* expected) {
  nlohmann::ordered_json j;
  j["host"] = address;
  if (!remote.empty()) j["remoteAddr"] = remote;
  j["keyType"] = key.type;
  j["fingerprint"] = SshFingerprint(key.blob);
  j["publicKeyBase64"] = Base64Encode(key.blob);
  if (expected != nullptr) {
    if (!expected->file.empty()) j["expectedFile"] = expected->file;
    if (expected->line > 0) j["expectedLine"] = expected->line;
    if (!expected->key.type.empty()) j["expectedKeyType"] = expected->key.type;
    j["expectedFingerprint"] = SshFingerprint(expected->key.blob);
  }
  return j.dump(-1, ' ', true);
}

std::string AddressText(std::string_view address, std::string_view remote) {
  return std::string(address.empty() ? remote : address);
}

}  // namespace

Result<SSHPublicKey> ParseSSHPublicKeyBlob(std::string blob) {
  if (blob.size() < 4) return Fail("key is too short");
  uint32_t n = (static_cast<uint32_t>(static_cast<unsigned char>(blob[0])) << 24) |
               (static_cast<uint32_t>(static_cast<unsigned char>(blob[1])) << 16) |
               (static_cast<uint32_t>(static_cast<unsigned char>(blob[2])) << 8) |
               static_cast<uint32_t>(static_cast<unsigned char>(blob[3]));
  if (n == 0 || n > blob.size() - 4) return Fail("key type is malformed");
  std::string type = blob.substr(4, n);
  ssh_key parsed = nullptr;
  std::string b64 = Base64Encode(blob);
  if (ssh_pki_import_pubkey_base64(b64.c_str(), ssh_key_type_from_name(type.c_str()), &parsed) != SSH_OK) {
    return Failf("unsupported or malformed {} key", type);
  }
  ssh_key_free(parsed);
  return SSHPublicKey{std::move(type), std::move(blob)};
}

std::string SshFingerprint(std::string_view blob) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(blob.data()), blob.size(), digest);
  return "SHA256:" + UnpaddedBase64(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

std::vector<KnownHostLine> LoadKnownHosts(const std::vector<std::string>& files) {
  std::vector<KnownHostLine> lines;
  for (const std::string& file : files) {
    // A shared lock: a writer that rewrites the file is never read halfway.
    auto locked = LockedFile::Open(file, O_RDONLY | O_NONBLOCK, LOCK_SH);
    if (!locked) continue;
    auto bytes = locked->Read();
    if (!bytes) continue;
    std::istringstream in(*bytes);
    std::string text;
    int number = 0;
    while (std::getline(in, text)) {
      number++;
      std::string_view trimmed = TrimSpace(text);
      if (trimmed.empty() || trimmed.front() == '#') continue;
      auto fields = Fields(trimmed);
      KnownHostLine line{.file = file, .line = number};
      size_t at = 0;
      if (!fields.empty() && fields[0].starts_with("@")) {
        if (fields[0] != "@revoked" && fields[0] != "@cert-authority") continue;
        line.marker = fields[0];
        at = 1;
      }
      if (fields.size() < at + 3) continue;
      auto blob = Base64Decode(fields[at + 2]);
      if (!blob) continue;
      auto key = ParseSSHPublicKeyBlob(std::move(*blob));
      if (!key || key->type != fields[at + 1]) continue;
      line.hosts = fields[at];
      line.key = std::move(*key);
      lines.push_back(std::move(line));
    }
  }
  return lines;
}

std::string KnownHostsNormal(std::string_view host, int port) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (port == 22 || port == 0) return std::string(host);
  return fmt::format("[{}]:{}", host, port);
}

bool SplitHostPort(std::string_view address, std::string& host, int& port) {
  address = TrimSpace(address);
  port = 22;
  if (address.empty()) return false;
  if (address.front() == '[') {
    size_t close = address.find(']');
    if (close == std::string_view::npos) return false;
    host = address.substr(1, close - 1);
    std::string_view rest = address.substr(close + 1);
    if (rest.empty()) return true;
    if (rest.front() != ':') return false;
    address = rest.substr(1);
  } else {
    size_t colon = address.rfind(':');
    if (colon == std::string_view::npos || address.find(':') != colon) {
      host = address;  // a bare name or a bare IPv6 address
      return true;
    }
    host = address.substr(0, colon);
    address = address.substr(colon + 1);
  }
  if (address.empty() || address.size() > 5 ||
      !std::all_of(address.begin(), address.end(), [](unsigned char c) { return std::isdigit(c); })) {
    return false;
  }
  port = std::stoi(std::string(address));
  return true;
}

bool KnownHostsFieldMatches(std::string_view field, std::string_view normal) {
  if (field.starts_with("|")) return HashedNameMatches(field, normal);
  bool matched = false;
  for (std::string_view entry : SplitComma(field)) {
    if (entry.empty()) continue;
    bool negated = entry.front() == '!';
    if (!WildcardMatch(negated ? entry.substr(1) : entry, normal)) continue;
    if (negated) return false;
    matched = true;
  }
  return matched;
}

HostKeyLookup LookupHostKey(const std::vector<KnownHostLine>& lines, std::string_view address, std::string_view remote,
                            const SSHPublicKey& key, bool also_remote) {
  HostKeyLookup found;
  auto normals = Candidates(address, remote, also_remote);
  for (const KnownHostLine& line : lines) {
    if (line.marker == "@cert-authority") continue;  // host certificates are not used
    bool named = std::any_of(normals.begin(), normals.end(),
                             [&](const std::string& n) { return KnownHostsFieldMatches(line.hosts, n); });
    if (!named) continue;
    bool same = line.key.blob == key.blob;
    if (line.marker == "@revoked") {
      found.revoked = found.revoked || same;
      continue;
    }
    found.accepted = found.accepted || same;
    found.recorded.push_back(line);
  }
  return found;
}

KnownHostFiles KnownHostFilesFor(const ResolvedSSHConfig& cfg) {
  KnownHostFiles policy;
  const std::string& strict = cfg.strict_host_key_checking;
  if (strict == "no" || strict == "off") {
    policy.off = true;
    return policy;
  }
  auto is_null = [](std::string_view f) {
    std::string l = SshLower(TrimSpace(f));
    return l == "/dev/null" || l == "none";
  };
  if (!cfg.user_known_hosts_files.empty() &&
      std::all_of(cfg.user_known_hosts_files.begin(), cfg.user_known_hosts_files.end(), is_null)) {
    policy.off = true;
    return policy;
  }
  policy.strict = strict == "yes";
  policy.accept_new = strict == "accept-new";
  policy.system = paths::KnownHosts();
  if (access(policy.system.c_str(), F_OK) != 0) {
    // A folder that cannot be made shows as the file's own error when a host is added.
    (void)MakeFolders(std::filesystem::path(policy.system).parent_path().string(), 0700);
    int fd = open(policy.system.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) close(fd);
  }
  std::vector<std::string> candidates = {policy.system};
  if (cfg.user_known_hosts_files.empty()) {
    candidates.push_back(ExpandHome("~/.ssh/known_hosts"));
  } else {
    candidates.insert(candidates.end(), cfg.user_known_hosts_files.begin(), cfg.user_known_hosts_files.end());
  }
  for (const std::string& raw : candidates) {
    std::string_view trimmed = TrimSpace(raw);
    if (trimmed.empty() || is_null(trimmed)) continue;
    std::string path = paths::Clean(trimmed);
    if (std::find(policy.files.begin(), policy.files.end(), path) != policy.files.end()) continue;
    if (access(path.c_str(), F_OK) == 0) policy.files.push_back(path);
  }
  return policy;
}

Result<void> CheckHostKey(const KnownHostFiles& policy, std::string_view address, std::string_view remote,
                          const SSHPublicKey& key) {
  if (policy.off || policy.files.empty()) return {};
  auto found = LookupHostKey(LoadKnownHosts(policy.files), address, remote, key, false);
  std::string shown = AddressText(address, remote);
  if (found.revoked) {
    return Failf("host key for {} is revoked ({} {})", shown, key.type, SshFingerprint(key.blob));
  }
  if (found.accepted) return {};
  if (!found.recorded.empty()) {
    const KnownHostLine& first = found.recorded.front();
    RememberOffer(address, remote, key);
    return Failf("{} {} — SSH host key for {} has changed (new {} {}; previously recorded at {}:{})",
                 kHostKeyChangedToken, MismatchJSON(address, remote, key, &first), shown, key.type,
                 SshFingerprint(key.blob), first.file, first.line);
  }
  if (policy.strict) {
    return Failf("host key for {} is not known and StrictHostKeyChecking is yes in ~/.ssh/config ({} {})", shown,
                 key.type, SshFingerprint(key.blob));
  }
  if (policy.accept_new) {
    std::string host;
    int port = 22;
    if (!SplitHostPort(shown, host, port)) return Failf("invalid SSH address {}", shown);
    if (!IsPlainKnownHost(shown))
      return Failf("refusing SSH host {}: it cannot be recorded in known_hosts", Quote(shown));
    std::lock_guard lock(knownHostsMu);
    return AppendKnownHostLine(policy.system, KeyLine(KnownHostsNormal(host, port), key));
  }
  RememberOffer(address, remote, key);
  return Failf("{} {} — The authenticity of {} can't be established: it is not in known_hosts yet ({} key {})",
               kHostKeyUnknownToken, MismatchJSON(address, remote, key, nullptr), shown, key.type,
               SshFingerprint(key.blob));
}

std::vector<std::string> PreferredHostKeyAlgorithms(const std::vector<std::string>& files, std::string_view address,
                                                    std::string_view remote) {
  if (files.empty()) return {};
  auto found = LookupHostKey(LoadKnownHosts(files), address, remote, SSHPublicKey{}, false);
  if (found.recorded.empty()) return {};
  std::vector<std::string> names;
  auto add = [&](const std::string& name) {
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  };
  std::set<std::string> types;
  for (const auto& line : found.recorded) types.insert(line.key.type);
  for (const char* type : {"ssh-ed25519", "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp384", "ecdsa-sha2-nistp521"}) {
    if (types.contains(type)) add(type);
  }
  if (types.contains("ssh-rsa")) {
    for (const char* name : {"rsa-sha2-512", "rsa-sha2-256", "ssh-rsa"}) add(name);
  }
  for (const auto& line : found.recorded) add(line.key.type);
  for (const char* name : {"ssh-ed25519", "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp384", "ecdsa-sha2-nistp521",
                           "rsa-sha2-256", "rsa-sha2-512", "ssh-rsa"}) {
    add(name);
  }
  return names;
}

std::string StripHostFromKnownHostsLine(std::string_view line, const std::vector<std::string>& normals) {
  std::string_view trimmed = TrimSpace(line);
  if (trimmed.empty() || trimmed.front() == '#' || trimmed.front() == '@') return std::string(line);
  auto fields = Fields(trimmed);
  if (fields.size() < 3) return std::string(line);
  std::string_view field = fields[0];
  if (field.starts_with("|")) {
    bool ours =
        std::any_of(normals.begin(), normals.end(), [&](const std::string& n) { return HashedNameMatches(field, n); });
    return ours ? "" : std::string(line);
  }
  std::vector<std::string_view> kept;
  for (std::string_view entry : SplitComma(field)) {
    bool ours = std::any_of(normals.begin(), normals.end(),
                            [&](const std::string& n) { return SshLower(entry) == SshLower(n); });
    if (!ours) kept.push_back(entry);
  }
  if (kept.size() == SplitComma(field).size()) return std::string(line);
  if (kept.empty()) return "";
  std::string rebuilt;
  for (std::string_view entry : kept) {
    if (!rebuilt.empty()) rebuilt += ',';
    rebuilt += entry;
  }
  return rebuilt + " " + std::string(TrimSpace(trimmed.substr(field.size())));
}

bool IsPlainKnownHost(std::string_view address) {
  std::string host;
  int port = 22;
  if (address != TrimSpace(address) || !SplitHostPort(address, host, port) || host.empty()) return false;
  return std::all_of(host.begin(), host.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '.' || c == '-' || c == '_' || c == ':' || c == '%';
  });
}

Result<bool> ReplaceHostInKnownHosts(const std::string& path_in, std::string_view host, std::string_view remote,
                                     std::string_view line, bool always_add) {
  std::error_code ec;
  if (!always_add && !std::filesystem::exists(path_in, ec)) return false;
  // Rewrite the file a link points at, not the link.
  std::string path = std::filesystem::weakly_canonical(path_in, ec).string();
  if (ec || path.empty()) path = path_in;
  std::vector<std::string> normals;
  std::string h;
  int port = 22;
  if (SplitHostPort(host, h, port)) normals.push_back(KnownHostsNormal(h, port));
  if (!remote.empty() && SplitHostPort(remote, h, port)) normals.push_back(KnownHostsNormal(h, port));

  if (always_add) BRUME_CHECK(MakeFolders(std::filesystem::path(path).parent_path().string(), 0700));
  LockedFile file = BRUME_TRY(LockedFile::Open(path, O_RDWR | (always_add ? O_CREAT : 0), LOCK_EX));
  for (;;) {
    std::string text = BRUME_TRY(file.Read());
    bool changed = false;
    std::string kept = normals.empty() ? text : StripHost(text, normals, changed);
    if (!changed) {
      if (always_add) BRUME_CHECK(file.Append(line));
      return false;
    }
    // A program that appends without the lock may have added lines since the read: they
    // are read again rather than cut off.
    if (BRUME_TRY(file.Size()) != static_cast<off_t>(text.size())) continue;
    BRUME_CHECK(file.Rewrite(kept + std::string(line)));
    return true;
  }
}

Result<void> AppendKnownHostLine(const std::string& path, std::string_view text) {
  BRUME_CHECK(MakeFolders(std::filesystem::path(path).parent_path().string(), 0700));
  LockedFile file = BRUME_TRY(LockedFile::Open(path, O_RDWR | O_CREAT, LOCK_EX));
  return file.Append(text);
}

Result<void> TrustSSHHostKey(std::string_view host_in, std::string_view remote_in, std::string_view key_base64) {
  std::string_view host = TrimSpace(host_in);
  if (host.empty()) return Fail("SSH host is required");
  auto blob = Base64Decode(TrimSpace(key_base64));
  if (!blob) return Wrap(blob.error(), "invalid SSH public key encoding");
  auto key = ParseSSHPublicKeyBlob(std::move(*blob));
  if (!key) return Wrap(key.error(), "invalid SSH public key");
  if (!IsPlainKnownHost(host)) {
    return Failf("refusing SSH host {}: only a plain host name or address can be trusted", Quote(host));
  }
  std::string h;
  int port = 22;
  SplitHostPort(host, h, port);
  const std::string normal = KnownHostsNormal(h, port);

  std::lock_guard lock(knownHostsMu);
  // The prompt's own record decides, not what the page sent back.
  auto offer = FindOffer(normal, key->blob);
  if (!offer) {
    return Failf("Brume did not offer the SSH host key {} {} for {}: connect again to review it", key->type,
                 SshFingerprint(key->blob), host);
  }
  (void)remote_in;
  std::string remote;
  std::string rh;
  int rp = 0;
  if (!offer->remote.empty() && SplitHostPort(offer->remote, rh, rp) && IsIP(rh)) remote = KnownHostsNormal(rh, rp);
  // A remote address of another host must not cost that host its entries: only the
  // address the connection was made to, and its IP when it differs, are this host's.
  std::string remote_addr =
      remote.empty() ? "" : (rh.find(':') != std::string::npos ? "[" + rh + "]" : rh) + ":" + std::to_string(rp);
  const std::string line = KeyLine(normal, *key);
  BRUME_CHECK(ReplaceHostInKnownHosts(paths::KnownHosts(), host, remote_addr, line, true));
  // A user file that never knew the host is left alone.
  const std::string user_file = ExpandHome("~/.ssh/known_hosts");
  if (access(user_file.c_str(), F_OK) == 0)
    BRUME_CHECK(ReplaceHostInKnownHosts(user_file, host, remote_addr, line, false));
  ForgetOffer(normal, key->blob);
  return {};
}

}  // namespace brume::db
