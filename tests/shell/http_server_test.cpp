/*
 * Drives a live server over real loopback sockets and checks what comes back on the wire. The
 * fixture tests begin with a server already started on a free port and with Echo, Meet and Slow
 * bound; gtest builds a new fixture object for each test, so the call counter and the latches
 * start fresh. The last two tests build their own bridge and servers, because they examine
 * starting and stopping themselves. A client reads frames in arrival order, so a test either skips
 * ahead to the answer it wants or first drains what came before.
 */
#include "shell/http_server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <future>

#include <boost/asio/read.hpp>

#include "assets.h"
#include "shell/http_fixture.h"

namespace brume::shell {
namespace {

TEST_F(HttpServerTest, PrintsAnAddressWithA256BitToken) {
  // A hex digit carries 4 bits, so 64 of them make 256. The alphabet check below is what makes the
  // length mean that.
  EXPECT_EQ(server_->Token().size(), 64u);
  EXPECT_EQ(server_->Token().find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(server_->Url(), fmt::format("http://127.0.0.1:{}/?token={}", server_->Port(), server_->Token()));
}

TEST_F(HttpServerTest, ForeignRequestsGet403AndRunNothing) {
  std::string own_origin = "http://" + own_host_;
  std::string cookie = fmt::format("brume_token_{}={}", server_->Port(), server_->Token());
  struct Case {
    std::string name;
    bool token;
    Headers headers;
    bool files_refused;  // the interface's files too, not only the bridge
  };
  // Each row departs from an acceptable request in one respect, so a failure under its trace name
  // points at one rule.
  std::vector<Case> cases = {
      {"no token", false, {}, false},
      {"token only in a cookie", false, {.cookie = cookie}, false},
      {"no Origin on the socket", true, {.no_origin = true}, false},
      {"foreign host", true, {.host = fmt::format("evil.example:{}", server_->Port())}, true},
      {"other port", true, {.host = fmt::format("127.0.0.1:{}", server_->Port() + 1)}, true},
      {"foreign origin", true, {.origin = "http://evil.example"}, true},
      {"null origin", true, {.origin = "null"}, true},
      {"origin of another port", true, {.origin = fmt::format("http://127.0.0.1:{}", server_->Port() + 1)}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.files_refused) {
      EXPECT_EQ(Get(Target("/", c.token), c.headers).result(), http::status::forbidden);
      EXPECT_EQ(Get(Target("/assets/x.js", c.token), c.headers).result(), http::status::forbidden);
    } else {
      // The files need no token, so these rows must not be refused. The check is "not 403" rather
      // than 200 because a build without the interface answers 404 here.
      EXPECT_NE(Get(Target("/", c.token), c.headers).result(), http::status::forbidden);
    }
    Headers upgrade = c.headers;
    upgrade.upgrade = true;
    // Get sends no Origin unless told to, while Connect fills in the server's own. Without this
    // line the "no token" row would lack an Origin too, and its 403 would prove nothing about the
    // token.
    if (!upgrade.no_origin && upgrade.origin.empty()) upgrade.origin = own_origin;
    EXPECT_EQ(Get(Target("/bridge", c.token), upgrade).result(), http::status::forbidden);
    EXPECT_TRUE(Connect(c.token, c.headers)->handshake_error);
  }
  // A token in another parameter, or a prefix of it, is no token.
  Headers upgrade{.origin = own_origin, .upgrade = true};
  EXPECT_EQ(Get(fmt::format("/bridge?xtoken={}", server_->Token()), upgrade).result(), http::status::forbidden);
  EXPECT_EQ(Get(fmt::format("/bridge?token={}", server_->Token().substr(0, 63)), upgrade).result(),
            http::status::forbidden);
  // Nor is a token of the right length and alphabet that differs in its first or last digit.
  for (size_t at : {size_t{0}, server_->Token().size() - 1}) {
    std::string wrong = server_->Token();
    // A '0' becomes '1' and any other digit becomes '0', so the result always differs from the
    // token yet stays 64 hex digits long.
    wrong[at] = wrong[at] == '0' ? '1' : '0';
    SCOPED_TRACE(wrong);
    EXPECT_EQ(Get(fmt::format("/bridge?token={}", wrong), upgrade).result(), http::status::forbidden);
  }
  EXPECT_EQ(calls_, 0);
}

TEST_F(HttpServerTest, ServesTheInterfaceWithoutTheTokenOrACookie) {
  auto res = Get("/", {.origin = "http://" + own_host_});
  // The interface may not be built in. Then the root is a 404 and there are no bytes to compare.
  if (!assets::Find("/index.html")) {
    EXPECT_EQ(res.result(), http::status::not_found);
    return;
  }
  ASSERT_EQ(res.result(), http::status::ok);
  EXPECT_EQ(res.body(), std::string(*assets::Find("/index.html")));
  EXPECT_EQ(res[http::field::content_type], "text/html; charset=utf-8");
  // The token stays with the page that was given it: a cookie would reach every other
  // server on this address, whatever its port.
  EXPECT_EQ(res.find(http::field::set_cookie), res.end());
  // The table ends with an entry whose path is null. The distance from begin to end is the file's
  // size in bytes.
  for (const auto* e = assets::Entries(); e->path != nullptr; ++e) {
    SCOPED_TRACE(e->path);
    auto asset = Get(e->path);
    EXPECT_EQ(asset.result(), http::status::ok);
    EXPECT_EQ(asset.body().size(), static_cast<size_t>(e->end - e->begin));
    EXPECT_EQ(asset.find(http::field::set_cookie), asset.end());
  }
  EXPECT_EQ(Get("/missing.js").result(), http::status::not_found);
  EXPECT_EQ(Get(Target("/", true), {.host = fmt::format("localhost:{}", server_->Port())}).result(), http::status::ok);
}

TEST_F(HttpServerTest, CallsOverTheWebSocketAreAnswered) {
  auto client = Connect();
  ASSERT_FALSE(client->handshake_error) << client->handshake_error.message();
  client->Send(Call(1, "Echo", {"hello"}));
  Json answer = client->AnswerTo(1);
  EXPECT_EQ(answer["result"], "hello");
  // No method here has id 1. The error must come back under the call's own id, 2, or the page
  // could not match it to its call.
  client->Send(Json{{"id", 2}, {"method", 1}, {"args", Json::array()}});
  EXPECT_EQ(client->AnswerTo(2)["error"], "no bound method has id 1");
  // The page may name itself localhost.
  auto local = Connect(true, {.origin = fmt::format("http://localhost:{}", server_->Port())});
  ASSERT_FALSE(local->handshake_error) << local->handshake_error.message();
  local->Send(Call(3, "Echo", {"again"}));
  EXPECT_EQ(local->AnswerTo(3)["result"], "again");
}

TEST_F(HttpServerTest, BridgeSocketsSendAtOnce) {
  // Without TCP_NODELAY a reply that follows an event waits for the page's delayed ACK.
  auto client = Connect();
  ASSERT_FALSE(client->handshake_error);
  int nodelay = 0;
  socklen_t size = sizeof(nodelay);
  // The server's end of this connection is the socket in this process whose peer is ours.
  auto mine = client->ws.next_layer().local_endpoint();
  bool found = false;
  // Descriptors 0 to 2 are the standard streams. Numbers that are closed, or are not connected
  // sockets, make getpeername fail and are passed over.
  for (int fd = 3; fd < 1024 && !found; ++fd) {
    sockaddr_storage peer{};
    socklen_t len = sizeof(peer);
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 || peer.ss_family != AF_INET) continue;
    auto* in = reinterpret_cast<sockaddr_in*>(&peer);
    // The peer's port is in network byte order and needs ntohs before comparing. The client's own
    // descriptor is passed over too, since its peer is the server's port.
    if (ntohs(in->sin_port) != mine.port()) continue;
    found = getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, &size) == 0;
  }
  // Without this check a search that found no socket would leave nodelay at 0 and look like a
  // missing option.
  ASSERT_TRUE(found);
  EXPECT_NE(nodelay, 0);
}

TEST_F(HttpServerTest, ALargeAnswerGoesOutAsOneUncompressedFrame) {
  // Split into small fragments, a megabyte cost hundreds of writes and wake-ups of the page;
  // compressed, far more time than it saves on a loopback socket.
  auto client = Connect(true, {.offer_deflate = true});
  ASSERT_FALSE(client->handshake_error);
  std::string large(3u << 20, 'x');
  // A quote must be escaped in JSON, so the 769 quotes placed in these 3,145,728 characters each
  // add one byte to the frame.
  for (size_t i = 0; i < large.size(); i += 4093) large[i] = '"';
  client->Send(Call(1, "Echo", {large}));
  std::string expected = Json{{"id", 1}, {"result", large}}.dump();
  // The frame as it comes off the socket: no buffered bytes precede it (nothing was sent
  // before the call).
  Tcp::socket& socket = client->ws.next_layer();
  unsigned char head[10];
  asio::read(socket, asio::buffer(head, 2));
  // In 0x81 the top bit marks a final fragment and the low four bits, 1, mark text. Compression
  // would set 0x40 and give 0xC1; a first fragment of several would give 0x01.
  EXPECT_EQ(head[0], 0x81) << "FIN, no compression bit, text";
  ASSERT_EQ(head[1], 127) << "an unmasked frame with a 64-bit length";
  asio::read(socket, asio::buffer(head + 2, 8));
  uint64_t length = 0;
  // The length is sent with its highest byte first. Here the last three bytes are 30 03 15 in hex,
  // which build up as 0x30, 0x3003, 0x300315, or 3,146,517.
  for (int i = 2; i < 10; ++i) length = length << 8 | head[i];
  ASSERT_EQ(length, expected.size());
  std::string payload(length, '\0');
  asio::read(socket, asio::buffer(payload));
  EXPECT_EQ(payload, expected);
}

TEST_F(HttpServerTest, ConcurrentCallsRunTogether) {
  auto client = Connect();
  ASSERT_FALSE(client->handshake_error);
  // Each Meet waits until both have counted the latch down. Run one after the other, the first
  // would give up after 5 seconds and answer false.
  client->Send(Call(1, "Meet", Json::array()));
  client->Send(Call(2, "Meet", Json::array()));
  std::map<int, Json> answers;
  // The two answers may arrive in either order, so they are filed by id.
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
  // The cancel must find Slow already running, otherwise its context might never be seen to end
  // from inside the method.
  slow_started_.wait();
  client->Send(Json{{"cancel", 5}});
  Json answer = client->AnswerTo(5);
  EXPECT_EQ(answer["name"], "CancelError");
  // The rejection can reach the client before Slow wakes and stores its flag, so this polls for up
  // to 3000 × 10 ms, or 30 seconds.
  for (int i = 0; i < 3000 && !slow_cancelled_; ++i) std::this_thread::sleep_for(10ms);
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
  // Both answers have been read already, so the next frame on each socket is the event.
  for (auto* c : {one.get(), two.get()}) {
    Json event = c->Next();
    EXPECT_EQ(event["event"], "engine:logs");
    EXPECT_EQ(event["data"]["instanceId"], "i1");
  }
}

TEST(HttpServerListen, RefusesNonLoopbackAndBadAddresses) {
  Bridge bridge;
  // In order: the wildcard address, an address outside loopback, a port that is not a number, a
  // port above 65535, and a name in place of an address.
  for (std::string listen : {"0.0.0.0:0", "192.0.2.1:80", "127.0.0.1:notaport", "127.0.0.1:70000", "nohost:1"}) {
    HttpServer server(bridge);
    EXPECT_FALSE(server.Start(listen)) << listen;
  }
  HttpServer v6(bridge);
  // A machine may have no IPv6 loopback, so a failed start is accepted. In the URL the address
  // needs brackets to keep its colons apart from the port.
  if (v6.Start("[::1]:0")) {
    EXPECT_TRUE(v6.Url().starts_with(fmt::format("http://[::1]:{}/?token=", v6.Port())));
  }
}

TEST(HttpServerListen, TakenExplicitPortFailsAndStopClosesConnections) {
  Bridge bridge;
  HttpServer first(bridge);
  ASSERT_TRUE(first.Start("127.0.0.1:0"));
  HttpServer second(bridge);
  EXPECT_FALSE(second.Start(fmt::format("127.0.0.1:{}", first.Port())));

  // An open page socket does not keep Stop waiting, and its page is detached.
  asio::io_context ioc;
  websocket::stream<Tcp::socket> ws(ioc);
  ws.next_layer().connect(Tcp::endpoint(asio::ip::make_address("127.0.0.1"), first.Port()));
  // This client is built without the fixture, so it must add the Origin itself; the bridge refuses
  // a socket that has none.
  ws.set_option(websocket::stream_base::decorator([&](websocket::request_type& req) {
    req.set(http::field::origin, fmt::format("http://127.0.0.1:{}", first.Port()));
  }));
  ws.handshake(fmt::format("127.0.0.1:{}", first.Port()), "/bridge?token=" + first.Token());
  // Nothing is bound on this bridge, so the answer is an error, but any answer shows that the page
  // is attached.
  ws.write(asio::buffer(std::string(R"({"id":1,"method":1})")));
  beast::flat_buffer buffer;
  ws.read(buffer);  // the answer: attached by now
  // Stop runs on another thread so that the wait for it can have a limit.
  auto stopped = std::async(std::launch::async, [&] { first.Stop(); });
  ASSERT_EQ(stopped.wait_for(60s), std::future_status::ready);
  // Emit returns false once no page is attached to receive the event.
  EXPECT_FALSE(bridge.Emit("x", nullptr));
  beast::error_code ec;
  ws.read(buffer, ec);
  EXPECT_TRUE(ec);
}

}  // namespace
}  // namespace brume::shell
