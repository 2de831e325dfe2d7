// Starts fixture servers for the browser tests, prints where they are as one JSON line and
// keeps them until its standard input closes. A line "newhostkey" on its input gives sshd a
// new host key; each command is answered with one line.
//   brume_test_servers postgres sshd
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "support/servers.h"

int main(int argc, char** argv) {
  using namespace brume::testing;
  nlohmann::json out = nlohmann::json::object();
  std::unique_ptr<PostgresServer> pg;
  std::unique_ptr<SSHServer> sshd;
  for (int i = 1; i < argc; i++) {
    std::string name = argv[i];
    if (name == "postgres") {
      auto started = PostgresServer::Start();
      if (!started) {
        std::cerr << started.error().message() << "\n";
        return 1;
      }
      pg = std::move(*started);
      out[name] = {{"host", pg->host()}, {"port", pg->port()}, {"user", pg->user()}, {"password", pg->password()}};
    } else if (name == "sshd") {
      auto started = SSHServer::Start();
      if (!started) {
        std::cerr << started.error().message() << "\n";
        return 1;
      }
      sshd = std::move(*started);
      out[name] = {{"host", sshd->host()}, {"port", sshd->port()}, {"user", sshd->user()},
                   {"password", sshd->password()}, {"hostKey", sshd->host_key_line()}};
    } else {
      std::cerr << "unknown server " << name << "\n";
      return 2;
    }
  }
  std::cout << out.dump() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "newhostkey" && sshd) {
      auto changed = sshd->NewHostKey();
      std::cout << (changed ? "ok " + sshd->host_key_line() : "error " + changed.error().message()) << std::endl;
    } else {
      std::cout << "error unknown command" << std::endl;
    }
  }
  return 0;
}
