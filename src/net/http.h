// HTTP requests to the outside (update check, downloads), on libcurl.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace brume::net {

struct Request {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  // When set, the request goes to this Unix socket whatever host the URL names, the
  // connection is not kept for reuse and redirects are not followed.
  std::string unix_socket;
  // Limit on establishing the connection; 0 leaves it to the context.
  long connect_timeout_ms = 0;
  // An https address may then only redirect to https: what was fetched over TLS must not be
  // handed over to a plain-http server on the way.
  bool stay_on_https = false;
};

// Sent with every download of a build or program, as their publishers ask of clients.
inline const std::pair<std::string, std::string> kUserAgent{"User-Agent", "Brume/0.1 (+database manager)"};

struct Response {
  long status = 0;
  std::string body;
};

// Receives the body as it arrives; an error ends the transfer with that error.
using BodySink = std::function<Result<void>(std::string_view chunk)>;
// Told the length the final response declared for its body (-1 when none), before its first chunk.
using LengthSink = std::function<void(int64_t declared)>;

// Sends a GET and streams the body to sink. The transfer has no time limit of its own: the
// context's cancellation and deadline end it, and the error then wraps the context's.
// Redirects are followed; any status is a successful transfer (the caller judges it).
Result<long> Fetch(const Context& ctx, const Request& request, const BodySink& sink,
                   const LengthSink& length = nullptr);

// Fetch with the body kept in memory, for small documents.
Result<Response> Get(const Context& ctx, const Request& request);

}  // namespace brume::net
