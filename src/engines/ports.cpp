/*
 * Finds a TCP port for a local server and turns free text into a usable database name. A port
 * counts as free only when nothing answers on either loopback address and a trial IPv4 bind and
 * listen succeeds; the search for the next port repeats that test upwards from a starting number.
 * The name cleaning is separate and touches no system state.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "base/encoding.h"
#include "engines/manager.h"

namespace brume::engines {

namespace {

// Whether something accepts a TCP connection at the address within 150 ms.
bool Answers(const sockaddr* addr, socklen_t len, int family) {
  // Non-blocking, so that connect returns at once and the poll below sets the time limit.
  int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  bool connected = false;
  if (::connect(fd, addr, len) == 0) {
    connected = true;
  } else if (errno == EINPROGRESS) {
    pollfd p{.fd = fd, .events = POLLOUT};
    int rc;
    do {
      rc = ::poll(&p, 1, 150);
    } while (rc < 0 && errno == EINTR);
    if (rc > 0) {
      // Writable only means the attempt has ended; SO_ERROR tells success (0) from a refusal.
      int err = 0;
      socklen_t n = sizeof err;
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &n);
      connected = err == 0;
    }
  }
  ::close(fd);
  return connected;
}

}  // namespace

bool PortFree(int port) {
  if (port < 1 || port > 65535) return false;
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  v4.sin_port = htons(static_cast<uint16_t>(port));
  v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A listener on ::1 alone would not disturb the IPv4 bind further down, so both families are
  // asked first.
  if (Answers(reinterpret_cast<sockaddr*>(&v4), sizeof v4, AF_INET)) return false;
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  v6.sin6_port = htons(static_cast<uint16_t>(port));
  v6.sin6_addr = in6addr_loopback;
  if (Answers(reinterpret_cast<sockaddr*>(&v6), sizeof v6, AF_INET6)) return false;

  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // Lets the bind succeed while old connections of a server that just stopped linger in TIME_WAIT.
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&v4), sizeof v4) == 0 && ::listen(fd, 1) == 0;
  ::close(fd);
  return free;
}

int NextFreePort(int first, const std::set<int>& reserved) {
  // Tries at most 200 ports. With first 5432 and 5432 reserved, 5433 is tested next; 0 means none
  // was found.
  for (int port = first; port < first + 200 && port <= 65535; port++) {
    if (reserved.contains(port) || !PortFree(port)) continue;
    return port;
  }
  return 0;
}

// "My App-2!" becomes "my_app_2", "2024 Shop" becomes "db_2024_shop", and "---" becomes "app".
std::string SanitizeDatabaseName(std::string_view text) {
  std::string lower(TrimSpace(text));
  // The cast matters: tolower is undefined for negative char values.
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string out;
  bool in_run = false;
  for (char c : lower) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (keep) {
      out += c;
      in_run = false;
    } else if (!in_run) {
      // A run of unwanted characters gives one underscore, while underscores already in the text
      // are all kept.
      out += '_';
      in_run = true;
    }
  }
  size_t start = out.find_first_not_of('_');
  if (start == std::string::npos) {
    out.clear();
  } else {
    out = out.substr(start, out.find_last_not_of('_') - start + 1);
  }
  if (out.empty()) out = "app";
  if (out[0] >= '0' && out[0] <= '9') out = "db_" + out;
  // PostgreSQL identifiers hold at most 63 bytes. The cut comes after the "db_" prefix so that the
  // prefix counts too.
  if (out.size() > 63) out.resize(63);
  return out;
}

}  // namespace brume::engines
