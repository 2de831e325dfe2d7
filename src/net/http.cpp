/*
 * Performs one blocking HTTP request through libcurl and hands the body to a sink chunk by chunk,
 * or gathers it in memory with Get. Fetch gives curl a Transfer as user data; the callbacks run
 * inside curl_easy_perform and leave their outcome in that struct. The Context is consulted before
 * the transfer, while it runs and when it fails. An HTTP error status is not a failure here: a 404
 * comes back as the number 404, which the caller must check.
 */
#include "net/http.h"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <mutex>

namespace brume::net {
namespace {

// call_once keeps threads that make their first request together from initialising curl twice.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Holds borrowed pointers to Fetch's arguments and its curl handle, so it is valid only during
// that call.
struct Transfer {
  const Context* ctx = nullptr;
  CURL* curl = nullptr;
  const BodySink* sink = nullptr;
  const LengthSink* length = nullptr;
  bool length_told = false;
  Error sink_error;
  bool sink_failed = false;
};

// Reports the declared body length at most once, and not at all when the length sink is empty. -1
// stands for unknown, as when the response has no Content-Length.
void TellLength(Transfer* transfer) {
  if (transfer->length_told || !*transfer->length) return;
  transfer->length_told = true;
  curl_off_t declared = -1;
  if (curl_easy_getinfo(transfer->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared) != CURLE_OK) declared = -1;
  (*transfer->length)(declared);
}

// curl passes no body of a redirect it follows, so the first chunk is the final response's.
size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  TellLength(transfer);
  size_t bytes = size * count;
  auto written = (*transfer->sink)(std::string_view(data, bytes));
  if (!written) {
    // Kept aside because curl itself would report only a general write error.
    transfer->sink_error = written.error();
    transfer->sink_failed = true;
    return 0;  // makes curl stop with a write error
  }
  return bytes;
}

// Polled by curl at least once a second and on every chunk: a non-zero answer aborts.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->ctx->Done() ? 1 : 0;
}

}  // namespace

Result<long> Fetch(const Context& ctx, const Request& request, const BodySink& sink, const LengthSink& length) {
  GlobalInit();
  if (auto done = ctx.Err(); !done) return Fail(done.error());
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return Fail("create HTTP request: out of memory");
  struct curl_slist* list = nullptr;
  for (const auto& [name, value] : request.headers) {
    std::string line = name + ": ";
    line += value;
    list = curl_slist_append(list, line.c_str());
  }
  // curl does not copy the header list, so it must stay alive until the transfer has ended.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(list, curl_slist_free_all);

  Transfer transfer{.ctx = &ctx, .curl = curl.get(), .sink = &sink, .length = &length};
  char error_text[CURL_ERROR_SIZE] = {0};
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  // Redirects are followed only without a Unix socket; over a socket a 302 is returned as the
  // status.
  if (request.unix_socket.empty()) {
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  } else {
    curl_easy_setopt(h, CURLOPT_UNIX_SOCKET_PATH, request.unix_socket.c_str());
    curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  }
  if (request.connect_timeout_ms > 0) curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, request.connect_timeout_ms);
  // Only the web's schemes, also after a redirect: a link must not reach files or other protocols.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Depends on the first URL: a request that starts on plain http may still be redirected to http.
  bool https_only = request.stay_on_https && request.url.starts_with("https://");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, https_only ? "https" : "http,https");
  // The usual OpenSSL variable names another set of trusted authorities (tests use their own).
  if (const char* ca = std::getenv("SSL_CERT_FILE"); ca && *ca) curl_easy_setopt(h, CURLOPT_CAINFO, ca);
  // Keeps curl from using signals for timeouts, which does not suit a program with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  // curl calls the progress function only when this is switched off.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  if (auto remaining = ctx.Remaining()) {
    // curl polls progress about once a second; its own timer makes the deadline exact.
    long ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(*remaining).count());
    // Zero would mean no timeout to curl, so a remainder of 0.4 ms, cut to 0, becomes 1.
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, ms > 0 ? ms : 1L);
  }

  CURLcode rc = curl_easy_perform(h);
  if (transfer.sink_failed) return Fail(transfer.sink_error);
  if (rc != CURLE_OK) {
    // Asked before curl's code is used, so a transfer stopped by OnProgress reports the context's
    // reason instead of an aborted callback.
    if (auto done = ctx.Err(); !done) return Fail(done.error());
    // Milliseconds are rounded down, so with 250.7 ms left curl's timer can fire before the
    // context counts as done.
    if (rc == CURLE_OPERATION_TIMEDOUT && ctx.Deadline()) return Fail(kDeadlineExceeded);
    if (rc == CURLE_UNSUPPORTED_PROTOCOL && https_only) {
      char* target = nullptr;
      curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &target);
      return Failf("refused a redirect that leaves HTTPS (to {})", target ? target : "another scheme");
    }
    // curl does not fill the buffer for every failure; the general text for the code stands in.
    std::string text = error_text[0] != 0 ? error_text : curl_easy_strerror(rc);
    return Fail(std::move(text));
  }
  TellLength(&transfer);  // an empty body
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

Result<Response> Get(const Context& ctx, const Request& request) {
  Response response;
  auto status = Fetch(ctx, request, [&](std::string_view chunk) -> Result<void> {
    response.body.append(chunk);
    return {};
  });
  // On failure the part of the body received so far is dropped with the response.
  if (!status) return Fail(status.error());
  response.status = *status;
  return response;
}

}  // namespace brume::net
