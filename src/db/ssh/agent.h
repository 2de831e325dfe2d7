// SSH agents: the sockets a Linux desktop's agents listen on, public-key files, private
// key files, and one in-process agent that libssh talks to during a handshake. That agent
// gathers the identities of every real agent it was given (each key once, the keys looked
// for first) and passes signing requests to the agent that holds the key.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <libssh/libssh.h>

#include "base/error.h"
#include "base/json.h"
#include "db/ssh/known_hosts.h"

namespace brume::db {

struct SSHAgentInfo {
  std::string id;
  std::string label;
  std::string socket;  // cleaned path
};
void to_json(Json& j, const SSHAgentInfo& v);

// The agent sockets that exist on this machine, each path once, in a fixed order.
std::vector<SSHAgentInfo> DetectSSHAgents();

// The first public key of a key file in authorized-keys form; none for an empty path, an
// unreadable file or a file without one.
std::optional<SSHPublicKey> ParsePublicKeyFile(const std::string& path);
// A private key (OpenSSH or PEM format), decrypted with passphrase when it is not empty.
Result<ssh_key> LoadPrivateKeyFile(const std::string& path, const std::string& passphrase);
bool MatchesAnyPubKey(std::string_view blob, const std::vector<SSHPublicKey>& keys);

// The agents of one opening, served to libssh on one end of a socket pair.
class AgentMux {
 public:
  ~AgentMux();
  AgentMux(const AgentMux&) = delete;
  AgentMux& operator=(const AgentMux&) = delete;

  // The end libssh reads and writes (handed over: libssh closes it).
  int TakeClientFd();
  // Set when the handshake asked for identities and none matched the keys looked for.
  bool NoMatchingKey() const { return no_matching_; }

 private:
  friend Result<std::unique_ptr<AgentMux>> SshAgentAuth(const std::vector<std::string>& sockets,
                                                        std::vector<SSHPublicKey> keys, bool only_matching);
  AgentMux() = default;
  void Serve();
  std::string Identities();
  std::string Sign(std::string_view request);

  std::vector<int> agents_;  // connected agent sockets
  std::vector<SSHPublicKey> keys_;
  bool only_matching_ = false;
  std::vector<std::pair<std::string, int>> owners_;  // key blob → agent socket
  int serve_fd_ = -1;
  int client_fd_ = -1;
  std::atomic<bool> no_matching_ = false;
  std::thread thread_;
};

// Connects to the agents (the given sockets, or every detected one when none is named).
Result<std::unique_ptr<AgentMux>> SshAgentAuth(const std::vector<std::string>& sockets, std::vector<SSHPublicKey> keys,
                                               bool only_matching);

}  // namespace brume::db
