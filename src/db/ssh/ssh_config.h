// What the user's OpenSSH client configuration (~/.ssh/config) says about one host alias,
// and the path helpers that tunnels, agents and known-hosts files share. A subset of the
// format is read: Host blocks, "Match all", Include with globs; nothing is ever written.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace brume::db {

// "~" and "~/..." become the home folder; anything else is returned trimmed.
std::string expandHome(std::string_view path);
// An agent socket as written by a user: quotes dropped, "none" → empty, SSH_AUTH_SOCK and
// "$NAME" / "${NAME}" read from the environment, then expandHome.
std::string cleanAgentPath(std::string_view text);
// The agent a socket path most likely belongs to ("1Password", ..., "System SSH Agent").
std::string labelForAgentSocket(std::string_view path);

// Every field is empty, zero or false when nothing applies.
struct resolvedSSHConfig {
  std::string HostName;
  std::string User;
  int Port = 0;
  std::vector<std::string> IdentityFiles;
  std::string IdentityAgent;
  bool IdentitiesOnly = false;
  std::string ProxyJump;
  std::string StrictHostKeyChecking;  // lower-cased
  std::vector<std::string> UserKnownHostsFiles;
};

// What ~/.ssh/config says about host. A missing or unreadable file says nothing.
resolvedSSHConfig resolveSSHConfig(std::string_view host);
resolvedSSHConfig resolveSSHConfigFile(const std::string& path, std::string_view host, int depth);

// Pieces of the reader, exposed for their tests.
void applySSHDirective(resolvedSSHConfig& cfg, std::string_view keyword, std::string_view value);
void mergeSSHConfig(resolvedSSHConfig& cfg, const resolvedSSHConfig& other);
struct SSHConfigLine {
  std::string keyword;
  std::string value;
};
SSHConfigLine splitSSHConfigLine(std::string_view line);
std::string unquoteSSHValue(std::string_view text);
std::vector<std::string> splitSSHArgs(std::string_view text);
bool matchSSHHostPatterns(std::string_view host, const std::vector<std::string>& patterns);
// "*" and "?" over the whole text, case-insensitive (OpenSSH's host patterns).
bool wildcardMatch(std::string_view pattern, std::string_view text);
// ASCII lower case: host names, keywords and key words of these files.
std::string sshLower(std::string_view text);

}  // namespace brume::db
