// The headless transport: the embedded interface over loopback HTTP and the bridge over one
// WebSocket per page at /bridge.
//
// Every request must carry the per-launch token (?token=<64 hex>, or the HttpOnly cookie set
// with index.html so that the page's scripts and styles load), a Host naming this server's
// own loopback address and port, and, when it has an Origin, this server's own origin.
// Anything else gets 403 and runs nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "shell/bridge.h"

namespace brume::shell {

namespace internal {
struct HttpServerState;
}

inline constexpr uint16_t kDefaultPort = 47821;

class HttpServer {
 public:
  explicit HttpServer(Bridge& bridge);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Listens on listen ("127.0.0.1:<port>", "[::1]:<port>"; port 0 for a free one). Empty
  // means 127.0.0.1 on the default port, or on a free one when that is taken. Only loopback
  // addresses are accepted.
  Result<void> Start(std::string_view listen);
  // Closes the listener and every connection.
  void Stop();

  uint16_t port() const;
  const std::string& token() const;
  // http://127.0.0.1:<port>/?token=<64 hex>
  std::string Url() const;

 private:
  std::shared_ptr<internal::HttpServerState> impl_;
};

}  // namespace brume::shell
