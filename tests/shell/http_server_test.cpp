#include "shell/http_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>

#include "assets.h"
#include "shell/bind.h"
#include "shell/method_id.h"

namespace brume::shell {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

struct Headers {
  std::string host;  // empty: the server's own
  std::string origin;
  std::string cookie;
  bool upgrade = false;  // ask for a WebSocket
};

class HttpServerTest : public ::testing::Test {
 protected:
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
    ASSERT_TRUE(server_.Start("127.0.0.1:0"));
    own_host_ = fmt::format("127.0.0.1:{}", server_.port());
  }
  void TearDown() override { server_.Stop(); }

  std::string Target(std::string_view path, bool with_token) const {
    return with_token ? fmt::format("{}?token={}", path, server_.token()) : std::string(path);
  }

  http::response<http::string_body> Get(const std::string& target, const Headers& h = {}) {
    asio::io_context ioc;
    tcp::socket socket(ioc);
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server_.port()));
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
    websocket::stream<tcp::socket> ws{ioc};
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
    c->ws.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server_.port()));
    c->ws.set_option(websocket::stream_base::decorator([&](websocket::request_type& req) {
      if (!h.origin.empty()) req.set(http::field::origin, h.origin);
      if (!h.cookie.empty()) req.set(http::field::cookie, h.cookie);
    }));
    c->ws.handshake(h.host.empty() ? own_host_ : h.host, Target("/bridge", with_token), c->handshake_error);
    return c;
  }

  static Json Call(int id, std::string_view method, Json args) {
    return Json{{"id", id}, {"method", MethodID("T", method)}, {"args", std::move(args)}};
  }

  Bridge bridge_;
  HttpServer server_{bridge_};
  std::string own_host_;
  std::atomic<int> calls_{0};
  std::latch meet_{2};
  std::latch slow_started_{1};
  std::atomic<bool> slow_cancelled_{false};
};

TEST_F(HttpServerTest, PrintsAnAddressWithA256BitToken) {
  EXPECT_EQ(server_.token().size(), 64u);
  EXPECT_EQ(server_.token().find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(server_.Url(), fmt::format("http://127.0.0.1:{}/?token={}", server_.port(), server_.token()));
}

TEST_F(HttpServerTest, ForeignRequestsGet403AndRunNothing) {
  std::string own_origin = "http://" + own_host_;
  struct Case {
    std::string name;
    bool token;
    Headers headers;
  };
  std::vector<Case> cases = {
      {"no token", false, {}},
      {"wrong token", false, {.cookie = fmt::format("brume_token_{}={}", server_.port(), std::string(64, 'a'))}},
      {"foreign host", true, {.host = fmt::format("evil.example:{}", server_.port())}},
      {"other port", true, {.host = fmt::format("127.0.0.1:{}", server_.port() + 1)}},
      {"foreign origin", true, {.origin = "http://evil.example"}},
      {"null origin", true, {.origin = "null"}},
      {"origin of another port", true, {.origin = fmt::format("http://127.0.0.1:{}", server_.port() + 1)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Get(Target("/", c.token), c.headers).result(), http::status::forbidden);
    EXPECT_EQ(Get(Target("/assets/x.js", c.token), c.headers).result(), http::status::forbidden);
    Headers upgrade = c.headers;
    upgrade.upgrade = true;
    EXPECT_EQ(Get(Target("/bridge", c.token), upgrade).result(), http::status::forbidden);
    EXPECT_TRUE(Connect(c.token, c.headers)->handshake_error);
  }
  // A token in another parameter, or a prefix of it, is no token.
  EXPECT_EQ(Get(fmt::format("/?xtoken={}", server_.token())).result(), http::status::forbidden);
  EXPECT_EQ(Get(fmt::format("/?token={}", server_.token().substr(0, 63))).result(), http::status::forbidden);
  EXPECT_EQ(calls_, 0);
}

TEST_F(HttpServerTest, ServesTheInterfaceWithTheToken) {
  auto res = Get(Target("/", true), {.origin = "http://" + own_host_});
  if (!assets::Find("/index.html")) {
    EXPECT_EQ(res.result(), http::status::not_found);
    return;
  }
  ASSERT_EQ(res.result(), http::status::ok);
  EXPECT_EQ(res.body(), std::string(*assets::Find("/index.html")));
  EXPECT_EQ(res[http::field::content_type], "text/html; charset=utf-8");
  // The cookie lets the page's own scripts and styles load without the token in their URLs.
  std::string cookie(res[http::field::set_cookie]);
  EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
  EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);
  std::string pair = cookie.substr(0, cookie.find(';'));
  EXPECT_EQ(pair, fmt::format("brume_token_{}={}", server_.port(), server_.token()));
  for (const auto* e = assets::Entries(); e->path != nullptr; ++e) {
    SCOPED_TRACE(e->path);
    auto asset = Get(e->path, {.cookie = "other=1; " + pair});
    EXPECT_EQ(asset.result(), http::status::ok);
    EXPECT_EQ(asset.body().size(), static_cast<size_t>(e->end - e->begin));
  }
  EXPECT_EQ(Get(Target("/missing.js", true)).result(), http::status::not_found);
  EXPECT_EQ(Get(Target("/", true), {.host = fmt::format("localhost:{}", server_.port())}).result(), http::status::ok);
}

TEST_F(HttpServerTest, CallsOverTheWebSocketAreAnswered) {
  auto client = Connect();
  ASSERT_FALSE(client->handshake_error) << client->handshake_error.message();
  client->Send(Call(1, "Echo", {"hello"}));
  Json answer = client->AnswerTo(1);
  EXPECT_EQ(answer["result"], "hello");
  client->Send(Json{{"id", 2}, {"method", 1}, {"args", Json::array()}});
  EXPECT_EQ(client->AnswerTo(2)["error"], "no bound method has id 1");
  // The cookie alone also admits the page's socket.
  auto by_cookie = Connect(false, {.origin = "http://" + own_host_,
                                   .cookie = fmt::format("brume_token_{}={}", server_.port(), server_.token())});
  ASSERT_FALSE(by_cookie->handshake_error) << by_cookie->handshake_error.message();
  by_cookie->Send(Call(3, "Echo", {"again"}));
  EXPECT_EQ(by_cookie->AnswerTo(3)["result"], "again");
}

TEST_F(HttpServerTest, ConcurrentCallsRunTogether) {
  auto client = Connect();
  ASSERT_FALSE(client->handshake_error);
  client->Send(Call(1, "Meet", Json::array()));
  client->Send(Call(2, "Meet", Json::array()));
  std::map<int, Json> answers;
  while (answers.size() < 2) {
    Json f = client->Next();
    answers[f["id"].get<int>()] = f;
  }
  EXPECT_EQ(answers[1]["result"], true);
  EXPECT_EQ(answers[2]["result"], true);
}

TEST_F(HttpServerTest, CancelRejectsTheCallAndCancelsItsContext) {
  auto client = Connect();
  ASSERT_FALSE(client->handshake_error);
  client->Send(Call(5, "Slow", Json::array()));
  slow_started_.wait();
  client->Send(Json{{"cancel", 5}});
  Json answer = client->AnswerTo(5);
  EXPECT_EQ(answer["name"], "CancelError");
  for (int i = 0; i < 500 && !slow_cancelled_; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(slow_cancelled_);
}

TEST_F(HttpServerTest, EventsReachEveryConnection) {
  auto one = Connect();
  auto two = Connect();
  ASSERT_FALSE(one->handshake_error);
  ASSERT_FALSE(two->handshake_error);
  // Both are attached once each has had a call answered.
  one->Send(Call(1, "Echo", {"a"}));
  one->AnswerTo(1);
  two->Send(Call(1, "Echo", {"b"}));
  two->AnswerTo(1);
  EXPECT_TRUE(bridge_.Emit("engine:logs", Json{{"instanceId", "i1"}, {"lines", Json::array()}}));
  for (auto* c : {one.get(), two.get()}) {
    Json event = c->Next();
    EXPECT_EQ(event["event"], "engine:logs");
    EXPECT_EQ(event["data"]["instanceId"], "i1");
  }
}

TEST(HttpServerListen, RefusesNonLoopbackAndBadAddresses) {
  Bridge bridge;
  for (std::string listen : {"0.0.0.0:0", "192.0.2.1:80", "127.0.0.1:notaport", "127.0.0.1:70000", "nohost:1"}) {
    HttpServer server(bridge);
    EXPECT_FALSE(server.Start(listen)) << listen;
  }
  HttpServer v6(bridge);
  if (v6.Start("[::1]:0")) {
    EXPECT_TRUE(v6.Url().starts_with(fmt::format("http://[::1]:{}/?token=", v6.port())));
  }
}

TEST(HttpServerListen, TakenExplicitPortFailsAndStopClosesConnections) {
  Bridge bridge;
  HttpServer first(bridge);
  ASSERT_TRUE(first.Start("127.0.0.1:0"));
  HttpServer second(bridge);
  EXPECT_FALSE(second.Start(fmt::format("127.0.0.1:{}", first.port())));

  // An open page socket does not keep Stop waiting, and its page is detached.
  asio::io_context ioc;
  websocket::stream<tcp::socket> ws(ioc);
  ws.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), first.port()));
  ws.handshake(fmt::format("127.0.0.1:{}", first.port()), "/bridge?token=" + first.token());
  ws.write(asio::buffer(std::string(R"({"id":1,"method":1})")));
  beast::flat_buffer buffer;
  ws.read(buffer);  // the answer: attached by now
  auto begin = std::chrono::steady_clock::now();
  first.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 3s);
  EXPECT_FALSE(bridge.Emit("x", nullptr));
  beast::error_code ec;
  ws.read(buffer, ec);
  EXPECT_TRUE(ec);
}

}  // namespace
}  // namespace brume::shell
