// An HTTPS/1.1 server on loopback for tests of downloads: serves fixed bodies by path over TLS
// with a certificate of a test CA (MakeTestCertificates), keeps each request's first line.
#pragma once

#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "support/http_peer.h"
#include "support/servers.h"

namespace brume::testing {

// Answers one TLS connection at a time on a background thread: Serve accepts a client and
// completes the handshake, then Reply reads one request head, looks its path up and writes one
// response before the connection closes. The constructor loads the certificate, takes a port and
// starts the thread, so a test checks Ok, adds routes and points its client at Url. The test's
// thread and the server thread share the route table and the request log, both under one mutex.
class HttpsPeer {
 public:
  // certs: the server certificate and key to present (valid for 127.0.0.1).
  explicit HttpsPeer(const TestCertificates& certs) : ctx_(SSL_CTX_new(TLS_server_method()), SSL_CTX_free) {
    ok_ = ctx_ && SSL_CTX_use_certificate_chain_file(ctx_.get(), certs.server_cert.c_str()) == 1 &&
          SSL_CTX_use_PrivateKey_file(ctx_.get(), certs.server_key.c_str(), SSL_FILETYPE_PEM) == 1;
    fd_ = ListenOnLoopback(&port_);
    // Started last, because Serve uses the TLS context and the listening socket at once.
    thread_ = std::thread([this] { Serve(); });
  }
  ~HttpsPeer() {
    stop_ = true;
    // Wakes an accept that is blocked in Serve, which then returns; without it the join could wait
    // for a client that never comes.
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }

  bool Ok() const { return ok_; }
  void Route(const std::string& path, int status, std::string body, std::string location = "") {
    std::lock_guard lock(mu_);
    routes_[path] = {status, std::move(body), std::move(location)};
  }
  // Answers path with a redirect to location (any scheme and host).
  void Redirect(const std::string& path, std::string location) { Route(path, 302, "", std::move(location)); }
  std::string Url() const { return fmt::format("https://127.0.0.1:{}", port_); }
  // "GET /path" of each request, in order.
  std::vector<std::string> Requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  void Serve() {
    while (!stop_) {
      int client = accept(fd_, nullptr, nullptr);
      if (client < 0) return;
      std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx_.get()), SSL_free);
      SSL_set_fd(ssl.get(), client);
      // A client that breaks off the handshake, say because it rejects the certificate, gets no
      // reply and leaves no entry in Requests.
      if (SSL_accept(ssl.get()) == 1) Reply(ssl.get());
      close(client);
    }
  }

  struct Answer {
    int status;
    std::string body, location;
  };

  void Reply(SSL* ssl) {
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      int n = SSL_read(ssl, buf, sizeof buf);
      if (n <= 0) return;
      head.append(buf, static_cast<size_t>(n));
    }
    // "GET /a?x=1 HTTP/1.1" gives the line "GET /a?x=1" and the path "/a?x=1", so a route must
    // include the query to match.
    std::string line = head.substr(0, head.find(" HTTP/"));
    std::string path = line.substr(line.find(' ') + 1);
    Answer answer{404, "not found", ""};
    {
      std::lock_guard lock(mu_);
      requests_.push_back(line);
      // Copied out under the lock, so that a slow client does not hold up Route or Requests during
      // the write.
      if (auto it = routes_.find(path); it != routes_.end()) answer = it->second;
    }
    std::string location = answer.location.empty() ? "" : "Location: " + answer.location + "\r\n";
    std::string reply = fmt::format("HTTP/1.1 {} X\r\n{}Content-Length: {}\r\nConnection: close\r\n\r\n{}",
                                    answer.status, location, answer.body.size(), answer.body);
    for (size_t at = 0; at < reply.size();) {
      int n = SSL_write(ssl, reply.data() + at, static_cast<int>(reply.size() - at));
      if (n <= 0) return;
      at += static_cast<size_t>(n);
    }
    SSL_shutdown(ssl);
  }

  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx_;
  bool ok_ = false;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  // Guarded by mu_:
  std::mutex mu_;
  std::map<std::string, Answer> routes_;
  std::vector<std::string> requests_;
};

}  // namespace brume::testing
