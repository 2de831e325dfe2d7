// What the user's OpenSSH client configuration (~/.ssh/config) says about one host alias,
// and the path helpers that tunnels, agents and known-hosts files share. A subset of the
// format is read: Host blocks, "Match all", Include with globs; nothing is ever written.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace brume::db {

// "~" and "~/..." become the home folder; anything else is returned trimmed.
std::string ExpandHome(std::string_view path);
// An agent socket as written by a user: quotes dropped, "none" → empty, SSH_AUTH_SOCK and
// "$NAME" / "${NAME}" read from the environment, then ExpandHome.
std::string CleanAgentPath(std::string_view text);
// The agent a socket path most likely belongs to ("1Password", ..., "System SSH Agent").
std::string LabelForAgentSocket(std::string_view path);

// Every field is empty, zero or false when nothing applies.
struct ResolvedSSHConfig {
  std::string host_name;
  std::string user;
  int port = 0;
  std::vector<std::string> identity_files;
  std::string identity_agent;
  bool identities_only = false;
  std::string proxy_jump;
  std::string strict_host_key_checking;  // lower-cased
  std::vector<std::string> user_known_hosts_files;
};

// What ~/.ssh/config says about host. A missing or unreadable file says nothing.
ResolvedSSHConfig ResolveSSHConfig(std::string_view host);
ResolvedSSHConfig ResolveSSHConfigFile(const std::string& path, std::string_view host, int depth);

// Pieces of the reader, exposed for their tests.
void ApplySSHDirective(ResolvedSSHConfig& cfg, std::string_view keyword, std::string_view value);
void MergeSSHConfig(ResolvedSSHConfig& cfg, const ResolvedSSHConfig& other);
struct SSHConfigLine {
  std::string keyword;
  std::string value;
};
SSHConfigLine SplitSSHConfigLine(std::string_view line);
std::string UnquoteSSHValue(std::string_view text);
std::vector<std::string> SplitSSHArgs(std::string_view text);
bool MatchSSHHostPatterns(std::string_view host, const std::vector<std::string>& patterns);
// "*" and "?" over the whole text, case-insensitive (OpenSSH's host patterns).
bool WildcardMatch(std::string_view pattern, std::string_view text);
// ASCII lower case: host names, keywords and key words of these files.
std::string SshLower(std::string_view text);

}  // namespace brume::db
