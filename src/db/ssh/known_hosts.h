// Known-hosts files (OpenSSH format) and the host-key policy of tunnels: the system's own
// file under the data root plus the user's files. A host no file knows is not trusted
// silently: the opening fails with "brume:ssh-hostkey-unknown" and its record, and the
// interface asks the user; a changed key fails with "brume:ssh-hostkey-changed". Either
// way TrustSSHHostKey records the key the user accepted.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "db/ssh/ssh_config.h"

namespace brume::db {

inline constexpr std::string_view kHostKeyChangedToken = "brume:ssh-hostkey-changed";
inline constexpr std::string_view kHostKeyUnknownToken = "brume:ssh-hostkey-unknown";

// A public key in wire form.
struct SSHPublicKey {
  std::string type;  // e.g. "ssh-ed25519"
  std::string blob;
};
// The type named inside a wire-form key; fails when the bytes are no key.
Result<SSHPublicKey> ParseSSHPublicKeyBlob(std::string blob);
// "SHA256:" + unpadded base64 of the blob's digest, as OpenSSH prints it.
std::string SshFingerprint(std::string_view blob);

// One usable line of a known-hosts file.
struct KnownHostLine {
  std::string file;
  int line = 0;        // from 1
  std::string marker;  // "", "@revoked" or "@cert-authority"
  std::string hosts;   // the comma-separated host field as written
  SSHPublicKey key;
};

// Every usable line of the files, in file and line order. A line that does not parse is
// skipped on its own; an unreadable file contributes nothing.
std::vector<KnownHostLine> LoadKnownHosts(const std::vector<std::string>& files);
// The known-hosts name of an address: the bare host for port 22, else "[host]:port".
std::string KnownHostsNormal(std::string_view host, int port);
// Splits "host:port", "[v6]:port" or a bare host (port 22).
bool SplitHostPort(std::string_view address, std::string& host, int& port);
// Whether one host field (patterns, negations, hashed names) names the normal-form host.
bool KnownHostsFieldMatches(std::string_view field, std::string_view normal);

struct HostKeyLookup {
  bool revoked = false;
  bool accepted = false;                // a matching line holds the key
  std::vector<KnownHostLine> recorded;  // the plain lines that name the host, in order
};
// address: "host:port"; remote: "ip:port" or empty. Lines are matched against the address,
// and against the remote address too when also_remote is set.
HostKeyLookup LookupHostKey(const std::vector<KnownHostLine>& lines, std::string_view address, std::string_view remote,
                            const SSHPublicKey& key, bool also_remote);

// Which files a host's check reads.
struct KnownHostFiles {
  std::string system;              // the system's own file
  std::vector<std::string> files;  // existing files to read, the system's first
  bool off = false;                // StrictHostKeyChecking no/off, or only /dev/null files
  bool strict = false;             // StrictHostKeyChecking yes: unknown hosts are refused
  bool accept_new = false;         // StrictHostKeyChecking accept-new: unknown hosts are recorded
};
KnownHostFiles KnownHostFilesFor(const ResolvedSSHConfig& cfg);

// Checks the key a server presented. Fails with the changed or unknown token and its JSON
// record, or with a plain error for revoked keys and refused unknown hosts.
Result<void> CheckHostKey(const KnownHostFiles& policy, std::string_view address, std::string_view remote,
                          const SSHPublicKey& key);
// The host-key algorithms to ask for, recorded types first; empty: the library's default.
std::vector<std::string> PreferredHostKeyAlgorithms(const std::vector<std::string>& files, std::string_view address,
                                                    std::string_view remote);

// Records the key the user accepted for host (as the record gives it: "host:port"):
// this host's exact entries are replaced in the system's file and, where it named the
// host, in ~/.ssh/known_hosts; lines of other hosts, patterns and markers stay. Only a
// host and key that CheckHostKey offered in a prompt of this process are taken, and only
// a plain host (see IsPlainKnownHost).
Result<void> TrustSSHHostKey(std::string_view host, std::string_view remote, std::string_view key_base64);

// Whether the host of an address ("host", "host:port", "[host]:port") can stand in a
// known-hosts line as one plain name: letters, digits and . - _ : % only, so no blanks,
// line breaks, wildcards, negation, lists, markers, comments or hashed names.
bool IsPlainKnownHost(std::string_view address);

// Removes host's exact entries from one file and, when it removed one or `always_add` is
// set, appends `line`; returns whether an entry was removed. The file is locked (flock)
// while it is read and rewritten in place, so that other writers that lock it (other Brume
// processes among them) lose nothing; with nothing to remove it is only appended to.
Result<bool> ReplaceHostInKnownHosts(const std::string& path, std::string_view host, std::string_view remote,
                                     std::string_view line, bool always_add);
// The line without host's exact entries, or empty when none remains; other lines as they are.
std::string StripHostFromKnownHostsLine(std::string_view line, const std::vector<std::string>& normals);
// Appends under the file's lock.
Result<void> AppendKnownHostLine(const std::string& path, std::string_view text);

}  // namespace brume::db
