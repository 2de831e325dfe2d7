// The headless transport: the embedded interface over loopback HTTP and the bridge over one
// WebSocket per page at /bridge.
//
// Every request must carry a Host naming this server's own loopback address and port and,
// when it has an Origin, this server's own origin. The interface's files are public; the
// bridge is not: its upgrade must also carry the per-launch token (?token=<64 hex>, which the
// page keeps in its session storage, never in a cookie, since cookies ignore ports and would
// reach every other local server) and the page's Origin. Anything else gets 403 and runs
// nothing.
#pragma once

#include <chrono>
#include <cstddef>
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

// What one caller may hold of the server.
struct HttpLimits {
  // The largest frame a page may send: a 20 MB SQL file as a JSON string, with room to spare.
  size_t max_frame = 32u << 20;
  // Frames waiting behind the one being written to a page. While its unwritten frames, the
  // one being written included, are over it, the page's calls wait to start, and a finished
  // call waits to queue its answer while it would pass it.
  size_t max_queued = 64u << 20;
  // A page with frames to take that takes nothing of them for this long has stopped reading
  // and is disconnected.
  std::chrono::milliseconds stall_timeout = std::chrono::seconds(60);
  // Connections still speaking plain HTTP; the oldest is closed to admit another.
  size_t max_waiting = 64;
  // How long a connection may take to send its next request.
  std::chrono::milliseconds request_timeout = std::chrono::seconds(10);
  // The pause before accepting again when accepting failed (out of file descriptors).
  std::chrono::milliseconds accept_backoff = std::chrono::milliseconds(100);
};

class HttpServer {
 public:
  // The name of the thread every connection is handled on.
  static constexpr const char* kIoThreadName = "brume-http";

  explicit HttpServer(Bridge& bridge, HttpLimits limits = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Listens on listen ("127.0.0.1:<port>", "[::1]:<port>"; port 0 for a free one). Empty
  // means 127.0.0.1 on the default port, or on a free one when that is taken. Only loopback
  // addresses are accepted.
  Result<void> Start(std::string_view listen);
  // Closes the listener and every connection.
  void Stop();

  uint16_t Port() const;
  const std::string& Token() const;
  // http://127.0.0.1:<port>/?token=<64 hex>
  std::string Url() const;

 private:
  std::shared_ptr<internal::HttpServerState> impl_;
};

}  // namespace brume::shell
