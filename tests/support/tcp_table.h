// The IPv4 TCP sockets of this machine as /proc/net/tcp lists them: tests count a server's
// open connections and the bytes waiting unread in them.
#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace brume::testing {

struct TcpSocket {
  int local_port = 0;
  int state = 0;       // 0x01 established, 0x08 close-wait, ...
  int64_t unread = 0;  // received, not yet read by its owner
};

inline constexpr int kTcpEstablished = 0x01;
inline constexpr int kTcpCloseWait = 0x08;

inline std::vector<TcpSocket> TcpSockets() {
  std::ifstream tcp("/proc/net/tcp");
  std::string line;
  std::getline(tcp, line);  // header
  std::vector<TcpSocket> out;
  while (std::getline(tcp, line)) {
    std::istringstream in(line);
    std::string slot, local, remote, state, queues;
    in >> slot >> local >> remote >> state >> queues;
    size_t colon = local.find(':'), queue_colon = queues.find(':');
    if (colon == std::string::npos || queue_colon == std::string::npos) continue;
    out.push_back({std::stoi(local.substr(colon + 1), nullptr, 16), std::stoi(state, nullptr, 16),
                   std::stoll(queues.substr(queue_colon + 1), nullptr, 16)});
  }
  return out;
}

}  // namespace brume::testing
