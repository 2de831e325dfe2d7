// A headless server on a free port with test methods bound, and a WebSocket client that
// speaks to it as a page does.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <thread>

#include <fmt/format.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "shell/bind.h"
#include "shell/http_server.h"
#include "shell/method_id.h"

namespace brume::shell {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using Tcp = asio::ip::tcp;
using namespace std::chrono_literals;

struct Headers {
  std::string host;  // empty: the server's own
  std::string origin;
  std::string cookie;
  bool upgrade = false;        // ask for a WebSocket
  bool no_origin = false;      // a WebSocket without the Origin a browser sends
  bool offer_deflate = false;  // offer per-message compression, as browsers do
};

class HttpServerTest : public ::testing::Test {
 protected:
  // Tests of the limits start the server with smaller ones.
  virtual HttpLimits Limits() const { return {}; }

  void SetUp() override {
    Bind(bridge_, "T", "Echo", [this](std::string s) {
      calls_++;
      return s;
    });
    Bind(bridge_, "T", "Meet", [this](const Context& ctx) -> Result<bool> {
      calls_++;
      meet_.count_down();
      auto until = std::chrono::steady_clock::now() + 5s;
      while (!meet_.try_wait()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(1ms);
      }
      return true;
    });
    Bind(bridge_, "T", "Slow", [this](const Context& ctx) -> Result<void> {
      calls_++;
      slow_started_.count_down();
      slow_cancelled_ = !ctx.SleepFor(10s) && ctx.Err().error().Is(kCancelled);
      return {};
    });
    server_ = std::make_unique<HttpServer>(bridge_, Limits());
    ASSERT_TRUE(server_->Start("127.0.0.1:0"));
    own_host_ = fmt::format("127.0.0.1:{}", server_->Port());
  }
  void TearDown() override {
    if (server_) server_->Stop();
  }

  std::string Target(std::string_view path, bool with_token) const {
    return with_token ? fmt::format("{}?token={}", path, server_->Token()) : std::string(path);
  }

  http::response<http::string_body> Get(const std::string& target, const Headers& h = {}) {
    asio::io_context ioc;
    Tcp::socket socket(ioc);
    socket.connect(Tcp::endpoint(asio::ip::make_address("127.0.0.1"), server_->Port()));
    http::request<http::empty_body> req{http::verb::get, target, 11};
    req.set(http::field::host, h.host.empty() ? own_host_ : h.host);
    if (!h.origin.empty()) req.set(http::field::origin, h.origin);
    if (!h.cookie.empty()) req.set(http::field::cookie, h.cookie);
    if (h.upgrade) {
      req.set(http::field::connection, "Upgrade");
      req.set(http::field::upgrade, "websocket");
      req.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
      req.set(http::field::sec_websocket_version, "13");
    }
    http::write(socket, req);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(socket, buffer, res);
    return res;
  }

  // A WebSocket on /bridge; the handshake's error (403 for a refused one) when it fails.
  struct Client {
    asio::io_context ioc;
    websocket::stream<Tcp::socket> ws{ioc};
    beast::error_code handshake_error;

    void Send(const Json& frame) { ws.write(asio::buffer(frame.dump())); }
    Json Next() {
      beast::flat_buffer buffer;
      ws.read(buffer);
      return Json::parse(beast::buffers_to_string(buffer.data()));
    }
    // The next frame that answers call id, skipping events.
    Json AnswerTo(int id) {
      for (;;) {
        Json f = Next();
        if (f.contains("id") && f["id"] == id) return f;
      }
    }
  };

  std::unique_ptr<Client> Connect(bool with_token = true, const Headers& h = {}) {
    auto c = std::make_unique<Client>();
    c->ws.read_message_max(64u << 20);
    c->ws.next_layer().connect(Tcp::endpoint(asio::ip::make_address("127.0.0.1"), server_->Port()));
    // A browser always sends the page's Origin with a WebSocket; no_origin leaves it out.
    std::string origin = h.origin.empty() ? "http://" + own_host_ : h.origin;
    c->ws.set_option(websocket::stream_base::decorator([&](websocket::request_type& req) {
      if (!h.no_origin) req.set(http::field::origin, origin);
      if (!h.cookie.empty()) req.set(http::field::cookie, h.cookie);
    }));
    if (h.offer_deflate) {
      websocket::permessage_deflate deflate;
      deflate.client_enable = true;
      c->ws.set_option(deflate);
    }
    c->ws.handshake(h.host.empty() ? own_host_ : h.host, Target("/bridge", with_token), c->handshake_error);
    return c;
  }

  static Json Call(int id, std::string_view method, Json args) {
    return Json{{"id", id}, {"method", MethodID("T", method)}, {"args", std::move(args)}};
  }

  Bridge bridge_;
  std::unique_ptr<HttpServer> server_;
  std::string own_host_;
  std::atomic<int> calls_{0};
  std::latch meet_{2};
  std::latch slow_started_{1};
  std::atomic<bool> slow_cancelled_{false};
};

}  // namespace brume::shell
