// The headless server under frames, callers and clients that try to break it: each case
// ends with the server still answering.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "assets.h"
#include "base/memory.h"
#include "shell/gate.h"
#include "shell/http_fixture.h"

namespace brume::shell {
namespace {

// A memory figure of this process (the server's and the test client's) from its status, in MB:
// "VmRSS" what it holds now, "VmHWM" the most it held since ResetPeakResident.
double StatusMB(std::string_view field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':') {
      return std::stod(line.substr(field.size() + 1)) / 1024.0;
    }
  }
  return 0;
}
double ResidentMB() { return StatusMB("VmRSS"); }
double PeakResidentMB() { return StatusMB("VmHWM"); }

void ResetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

class HardeningTest : public HttpServerTest {
 protected:
  void SetUp() override {
    Bind(bridge_, "T", "Port", [](uint16_t port) { return port; });
    Bind(bridge_, "T", "Int", [](int n) { return n; });
    Bind(bridge_, "T", "Sort", [](int64_t n) { return n; });
    Bind(bridge_, "T", "Count", [](unsigned n) { return n; });
    Bind(bridge_, "T", "Big", [this](int mb) {
      big_started_++;
      std::string answer(static_cast<size_t>(mb) << 20, 'x');
      big_ended_++;
      return answer;
    });
    Bind(bridge_, "T", "Length", [](const std::vector<std::string>& items) { return items.size(); });
    Bind(bridge_, "T", "Keep", [this](std::string text) {
      keep_gate_.Pass();
      return text.size();
    });
    Bind(bridge_, "T", "Wait", [this](const Context& ctx) -> Result<void> {
      waiting_++;
      if (!ctx.SleepFor(20s)) cancelled_++;
      waiting_--;
      return {};
    });
    HttpServerTest::SetUp();
  }
  void TearDown() override {
    keep_gate_.Open();
    HttpServerTest::TearDown();
  }

  // The server still answers a new page.
  void ExpectServing() {
    auto page = Connect();
    ASSERT_FALSE(page->handshake_error) << page->handshake_error.message();
    page->Send(Call(99, "Echo", {"still here"}));
    EXPECT_EQ(page->AnswerTo(99)["result"], "still here");
  }

  template <class F>
  static bool Eventually(F done, std::chrono::milliseconds limit = 30s) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  std::atomic<int> waiting_{0};
  std::atomic<int> cancelled_{0};
  std::atomic<int> big_started_{0};
  std::atomic<int> big_ended_{0};
  Gate keep_gate_;  // Keep holds its argument until it opens
};

TEST_F(HardeningTest, HostileFramesAreAnsweredOrIgnoredAndTheServerKeepsServing) {
  std::string echo = std::to_string(MethodID("T", "Echo"));
  std::string deep(100000, '[');
  deep += std::string(100000, ']');
  struct Case {
    std::string name;
    std::string frame;
    std::string error;  // the answer to call 7; empty when nothing is answered
  };
  std::vector<Case> cases = {
      {"number beyond a double, no id", R"({"x":1e400})", ""},
      {"number beyond a double in the arguments", R"({"id":7,"method":)" + echo + R"(,"args":[1e400]})",
       "the frame is not valid JSON: number overflow parsing '1e400'"},
      {"0.2 MB nested 100,000 levels in the id", R"({"id":)" + deep + "}", ""},
      {"nested 100,000 levels in the arguments", R"({"id":7,"method":)" + echo + R"(,"args":)" + deep + "}",
       fmt::format("the frame is nested more than {} levels deep", kMaxJsonDepth)},
      {"nested 100,000 levels in a cancel", R"({"cancel":)" + deep + "}", ""},
      {"method id beyond 32 bits", R"({"id":7,"method":4294967297})", "no bound method has id 4294967297"},
      {"negative method id", R"({"id":7,"method":-3})", "no bound method has id -3"},
      {"arguments not a list", R"({"id":7,"method":)" + echo + R"(,"args":{"a":1}})",
       "brume/internal/services.T.Echo: arguments must be a list"},
      {"not JSON", "{\"id\":7,", ""},
  };
  auto page = Connect();
  ASSERT_FALSE(page->handshake_error);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    page->ws.write(asio::buffer(c.frame));
    // Whatever came back for the hostile frame arrives before the answer to the next call.
    page->Send(Call(8, "Echo", {"after"}));
    Json first = page->Next();
    if (!c.error.empty()) {
      // A frame left unanswered would leave the next read waiting for good.
      ASSERT_EQ(first["id"], 7) << first.dump();
      EXPECT_EQ(first["error"], c.error);
      first = page->Next();
    }
    EXPECT_EQ(first["id"], 8);
    EXPECT_EQ(first["result"], "after");
  }
  ExpectServing();
}

TEST_F(HardeningTest, NumbersThatDoNotFitTheirTypeAreArgumentErrors) {
  struct Case {
    std::string method;
    std::string arg;    // as JSON text
    std::string error;  // empty: the value comes back
  };
  std::vector<Case> cases = {
      {"Port", "1e300",
       "T.Port: argument 1: [json.exception.type_error.302] number 1e+300 does not fit a port or 16-bit count"},
      {"Port", "-1",
       "T.Port: argument 1: [json.exception.type_error.302] number -1 does not fit a port or 16-bit count"},
      {"Port", "65536",
       "T.Port: argument 1: [json.exception.type_error.302] number 65536 does not fit a port or 16-bit count"},
      {"Port", "65535", ""},
      {"Sort", "1e20",
       "T.Sort: argument 1: [json.exception.type_error.302] number 1e+20 does not fit a 64-bit integer"},
      {"Sort", "-9223372036854775808", ""},
      {"Int", "2147483648",
       "T.Int: argument 1: [json.exception.type_error.302] number 2147483648 does not fit an integer"},
      {"Int", "-1e10",
       "T.Int: argument 1: [json.exception.type_error.302] number -10000000000.0 does not fit an integer"},
      {"Int", "12.75", ""},
      {"Count", "-2",
       "T.Count: argument 1: [json.exception.type_error.302] number -2 does not fit an unsigned integer"},
      {"Int", "\"12\"", "T.Int: argument 1: [json.exception.type_error.302] type must be number, but is string"},
  };
  auto page = Connect();
  ASSERT_FALSE(page->handshake_error);
  int id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.arg);
    ++id;
    page->ws.write(
        asio::buffer(fmt::format(R"({{"id":{},"method":{},"args":[{}]}})", id, MethodID("T", c.method), c.arg)));
    Json answer = page->AnswerTo(id);
    if (c.error.empty()) {
      EXPECT_FALSE(answer.contains("error")) << answer.dump();
      EXPECT_EQ(answer["result"].get<double>(), std::trunc(Json::parse(c.arg).get<double>()));
    } else {
      EXPECT_EQ(answer["error"], c.error);
    }
  }
  ExpectServing();
}

TEST_F(HardeningTest, APageRunsABoundedNumberOfCallsAndClosingItCancelsThem) {
  auto page = Connect();
  ASSERT_FALSE(page->handshake_error);
  const int extra = 5;
  for (int i = 1; i <= static_cast<int>(kMaxCallsPerPage) + extra; ++i) page->Send(Call(i, "Wait", Json::array()));
  for (int i = 0; i < extra; ++i) {
    Json refused = page->Next();
    EXPECT_GT(refused["id"].get<int>(), static_cast<int>(kMaxCallsPerPage));
    EXPECT_EQ(refused["error"],
              fmt::format("this page already has {} calls running; wait for some to finish", kMaxCallsPerPage));
  }
  // The page holds its share of the workers; its other calls wait their turn.
  const int running = static_cast<int>(kMaxRunningCallsPerPage);
  ASSERT_TRUE(Eventually([&] { return waiting_ == running; })) << waiting_ << " running";
  // Another page is not held up by this one.
  ExpectServing();

  // Losing the socket cancels every call the page started.
  page->ws.next_layer().close();
  EXPECT_TRUE(Eventually([&] { return cancelled_ == running; })) << cancelled_ << " of " << running << " cancelled";
  EXPECT_TRUE(Eventually([&] { return waiting_ == 0; }));
  ExpectServing();
  // The calls that waited their turn were dropped with the page, never started.
  EXPECT_EQ(cancelled_, running);
  EXPECT_EQ(waiting_, 0);
}

TEST_F(HardeningTest, FramesBeyondTheLimitEndThePageAndLargeOnesGiveTheirMemoryBack) {
  double before = ResidentMB();
  {
    // 30 MB of SQL in one frame is decoded off the I/O thread and answered.
    auto page = Connect();
    ASSERT_FALSE(page->handshake_error);
    page->Send(Call(1, "Echo", {std::string(30u << 20, 's')}));
    Json answer = page->AnswerTo(1);
    EXPECT_EQ(answer["result"].get_ref<const std::string&>().size(), 30u << 20);
  }
  {
    auto page = Connect();
    ASSERT_FALSE(page->handshake_error);
    std::string frame = Call(2, "Echo", {std::string(40u << 20, 's')}).dump();
    beast::error_code ec;
    page->ws.write(asio::buffer(frame), ec);
    beast::flat_buffer buffer;
    if (!ec) page->ws.read(buffer, ec);
    EXPECT_TRUE(ec);  // closed: the frame is over the limit
  }
  // The client's buffers are gone too; one more large reply trims the heap again.
  auto page = Connect();
  page->Send(Call(3, "Big", {1}));
  page->AnswerTo(3);
  EXPECT_TRUE(Eventually([&] { return ResidentMB() < before + 24; }))
      << "resident " << ResidentMB() << " MB, " << before << " MB before";
  EXPECT_EQ(calls_, 1);
  ExpectServing();
}

// The frame {"id":id,"method":Length,"args":[["a","a",…]]} of about `mb` MB: millions of
// tiny values, each costing far more decoded than its 4 bytes of text.
std::string SmallValues(int id, int mb) {
  std::string frame = fmt::format(R"({{"id":{},"method":{},"args":[[)", id, MethodID("T", "Length"));
  const size_t count = (static_cast<size_t>(mb) << 20) / 4;
  frame.reserve(frame.size() + count * 4 + 8);
  for (size_t i = 0; i < count; ++i) frame += i == 0 ? "\"a\"" : ",\"a\"";
  return frame + "]]}";
}

TEST_F(HardeningTest, AFrameOfManySmallValuesCostsBoundedMemoryWhileDecoded) {
  auto page = Connect();
  ASSERT_FALSE(page->handshake_error);
  ReleaseFreeMemory();
  ResetPeakResident();
  const double before = ResidentMB();
  {
    std::string frame = SmallValues(1, 28);
    page->ws.write(asio::buffer(frame));
  }
  Json answer = page->AnswerTo(1);
  ASSERT_TRUE(answer.contains("error")) << answer.dump().substr(0, 200);
  EXPECT_NE(answer["error"].get<std::string>().find("once decoded"), std::string::npos) << answer["error"];
  // The test's own 28 MB and the server's copies of the text, and the bounded decode.
  EXPECT_LT(PeakResidentMB(), before + 600) << "peak " << PeakResidentMB() << " MB, " << before << " MB before";
  EXPECT_TRUE(Eventually([&] { return ResidentMB() < before + 64; }))
      << "resident " << ResidentMB() << " MB, " << before << " MB before";
  ExpectServing();
}

TEST_F(HardeningTest, EightLargeFramesAtOnceCostBoundedMemoryAndGiveItBack) {
  std::vector<std::unique_ptr<Client>> pages;
  for (int i = 0; i < 8; ++i) {
    pages.push_back(Connect());
    ASSERT_FALSE(pages.back()->handshake_error);
  }
  ReleaseFreeMemory();
  ResetPeakResident();
  const double before = ResidentMB();
  {
    // Each page sends 31 MB; the frames are decoded side by side.
    std::string frame = SmallValues(1, 31);
    std::vector<std::thread> senders;
    for (auto& page : pages) senders.emplace_back([&] { page->ws.write(asio::buffer(frame)); });
    for (auto& t : senders) t.join();
  }
  for (auto& page : pages) {
    Json answer = page->AnswerTo(1);
    ASSERT_TRUE(answer.contains("error")) << answer.dump().substr(0, 200);
  }
  EXPECT_LT(PeakResidentMB(), before + 1600) << "peak " << PeakResidentMB() << " MB, " << before << " MB before";
  EXPECT_TRUE(Eventually([&] { return ResidentMB() < before + 64; }))
      << "resident " << ResidentMB() << " MB, " << before << " MB before";
  ExpectServing();
}

TEST_F(HardeningTest, APageReadingAtFullSpeedGetsEveryLargeAnswer) {
  auto page = Connect();
  ASSERT_FALSE(page->handshake_error);
  // Four calls at once, each answering 40 MB: together more than the 64 MB a page may have
  // queued. The calls wait for the page to read, and the page loses nothing.
  for (int round = 0; round < 2; ++round) {
    std::set<int> ids;
    for (int i = 1; i <= 4; ++i) {
      ids.insert(round * 10 + i);
      page->Send(Call(round * 10 + i, "Big", {40}));
    }
    for (int i = 0; i < 4; ++i) {
      beast::flat_buffer buffer;
      beast::error_code ec;
      page->ws.read(buffer, ec);
      ASSERT_FALSE(ec) << "round " << round << ", answer " << i << ": " << ec.message();
      std::string text = beast::buffers_to_string(buffer.data());
      EXPECT_GT(text.size(), 40u << 20);
      int id = std::atoi(text.c_str() + std::strlen(R"({"id":)"));
      EXPECT_EQ(ids.erase(id), 1u) << text.substr(0, 40);
    }
  }
  EXPECT_EQ(big_ended_, 8);
  ExpectServing();
}

TEST_F(HardeningTest, LargeFramesOfManyPagesHoldABoundedShareAndTheRestAreRefusedByTheirId) {
  const int count = 12;
  const size_t size = 24u << 20;
  std::vector<std::unique_ptr<Client>> pages;
  for (int i = 0; i < count; ++i) {
    pages.push_back(Connect());
    ASSERT_FALSE(pages.back()->handshake_error);
  }
  // The id first, as the page sends it: a frame refused is answered by the id at its start.
  const std::string frame =
      fmt::format(R"({{"id":1,"method":{},"args":["{}"]}})", MethodID("T", "Keep"), std::string(size, 'k'));
  std::atomic<int> refused{0};
  std::vector<Json> answers(count);
  std::vector<std::thread> senders;
  for (int i = 0; i < count; ++i) {
    senders.emplace_back([&, i] {
      pages[i]->ws.write(asio::buffer(frame));
      answers[i] = pages[i]->AnswerTo(1);
      if (answers[i].contains("error")) refused++;
    });
  }
  struct Join {
    std::vector<std::thread>& threads;
    Gate& gate;
    ~Join() {
      gate.Open();
      for (auto& t : threads) t.join();
    }
  } join{senders, keep_gate_};
  // Each frame is either held by its call or refused; those held stay within the budget.
  ASSERT_TRUE(Eventually([&] { return keep_gate_.Arrived() + refused == count; }, 120s))
      << keep_gate_.Arrived() << " held, " << refused << " refused";
  EXPECT_GE(keep_gate_.Arrived(), 1);
  EXPECT_LE(static_cast<size_t>(keep_gate_.Arrived()), kMaxIncomingBytes / size);
  keep_gate_.Open();
  for (auto& t : senders) t.join();
  senders.clear();
  int kept = 0;
  for (const Json& answer : answers) {
    if (answer.contains("result")) {
      EXPECT_EQ(answer["result"], size);
      ++kept;
    } else {
      EXPECT_NE(answer["error"].get<std::string>().find("at once"), std::string::npos) << answer.dump();
    }
  }
  EXPECT_EQ(kept, keep_gate_.Arrived());
  // Their shares came back: a large frame is taken again.
  pages[0]->Send(Call(2, "Echo", {std::string(size, 'e')}));
  EXPECT_TRUE(pages[0]->AnswerTo(2).contains("result"));
}

class SmallLimitsTest : public HardeningTest {
 protected:
  HttpLimits Limits() const override {
    return {.max_queued = 8u << 20,
            .stall_timeout = 1s,
            .max_waiting = 4,
            .request_timeout = 300ms,
            .accept_backoff = 100ms};
  }
};

TEST_F(SmallLimitsTest, APageThatStopsReadingIsDisconnectedWithoutPilingUpReplies) {
  auto page = Connect();
  ASSERT_FALSE(page->handshake_error);
  ASSERT_TRUE(Eventually([&] { return bridge_.Pages() == 1; }));
  ReleaseFreeMemory();
  ResetPeakResident();
  double before = ResidentMB();
  // 300 replies of 5 MB, none read. At most 5 of them exist at once: a call starts only while
  // the page's unwritten replies (built, queued or being written) are within its 8 MB, that
  // is beside at most one finished reply, and at most 4 of its calls build theirs at once
  // (Big never waits, and once the page has a reply unwritten waiting calls count too), each
  // holding its text and the frame it is copied into: 5 + 4 x 10 = 45 MB at the peak.
  // Replies already written sit in the kernel's socket buffers, not in this process.
  for (int i = 1; i <= 300; ++i) page->Send(Call(i, "Big", {5}));
  // The server closes the page once it has read nothing for a while, and starts none of the rest.
  EXPECT_TRUE(Eventually([&] { return bridge_.Pages() == 0; }, 60s)) << big_started_ << " replies started";
  EXPECT_TRUE(Eventually([&] { return big_ended_ == big_started_; }, 60s))
      << big_ended_ << " of " << big_started_ << " replies built";
  EXPECT_LT(PeakResidentMB(), before + 64) << "replies piled up: " << PeakResidentMB() << " MB at most, " << before
                                           << " MB before; " << big_started_ << " replies built";
  EXPECT_LT(big_started_, 300);
  RecordProperty("peak_growth_mb", std::to_string(PeakResidentMB() - before));
  RecordProperty("replies_built", std::to_string(big_started_.load()));
  // The socket is closed: reading drains what the kernel held, then fails.
  beast::error_code ec;
  size_t frames = 0;
  auto until = std::chrono::steady_clock::now() + 60s;
  while (!ec && std::chrono::steady_clock::now() < until) {
    beast::flat_buffer buffer;
    page->ws.read(buffer, ec);
    if (!ec) ++frames;
  }
  EXPECT_TRUE(ec) << frames << " replies read and the socket is still open";
  EXPECT_LT(frames, 300u);
  ExpectServing();
}

// Whether the server closed the socket (read without waiting).
bool ClosedByServer(Tcp::socket& s) {
  char byte;
  beast::error_code ec;
  s.non_blocking(true);
  s.read_some(asio::buffer(&byte, 1), ec);
  return ec && ec != asio::error::would_block;
}

// The cap on connections still speaking plain HTTP, with a request timeout that no test reaches.
class WaitingCapTest : public HardeningTest {
 protected:
  HttpLimits Limits() const override { return {.max_waiting = 4, .request_timeout = 10min}; }
};

TEST_F(WaitingCapTest, SilentConnectionsBeyondTheCapCloseTheOldest) {
  asio::io_context ioc;
  std::vector<std::unique_ptr<Tcp::socket>> silent;
  for (int i = 0; i < 8; ++i) {
    // Accepted in the order they connect.
    silent.push_back(std::make_unique<Tcp::socket>(ioc));
    silent.back()->connect(Tcp::endpoint(asio::ip::make_address("127.0.0.1"), server_->Port()));
  }
  // The fourth goes when the eighth comes: by then every one was admitted.
  EXPECT_TRUE(Eventually([&] { return ClosedByServer(*silent[0]) && ClosedByServer(*silent[3]); }));
  for (int i = 4; i < 8; ++i) EXPECT_FALSE(ClosedByServer(*silent[i])) << "connection " << i;
  EXPECT_EQ(Get("/").result_int() / 100, assets::Find("/index.html") ? 2 : 4);
}

TEST_F(SmallLimitsTest, ASilentConnectionIsClosedAfterTheRequestTimeout) {
  asio::io_context ioc;
  Tcp::socket silent(ioc);
  silent.connect(Tcp::endpoint(asio::ip::make_address("127.0.0.1"), server_->Port()));
  EXPECT_TRUE(Eventually([&] { return ClosedByServer(silent); }));
  EXPECT_EQ(Get("/").result_int() / 100, assets::Find("/index.html") ? 2 : 4);
}

// The server's I/O thread as the kernel sees it: its state ('S' while it sleeps) and how
// many times it has given up the processor.
struct IoThread {
  char state = '?';
  long switches = -1;
  bool operator==(const IoThread&) const = default;
};

// Reads the I/O thread's state through files opened beforehand: it is read also when the
// process has no descriptor left.
class IoThreadWatch {
 public:
  IoThreadWatch() {
    auto until = std::chrono::steady_clock::now() + 30s;
    while (stat_ < 0 && std::chrono::steady_clock::now() < until) {
      for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string comm;
        std::getline(std::ifstream(task.path() / "comm"), comm);
        if (comm != HttpServer::kIoThreadName) continue;
        stat_ = open((task.path() / "stat").c_str(), O_RDONLY | O_CLOEXEC);
        status_ = open((task.path() / "status").c_str(), O_RDONLY | O_CLOEXEC);
      }
      if (stat_ < 0) std::this_thread::sleep_for(5ms);
    }
  }
  ~IoThreadWatch() {
    if (stat_ >= 0) close(stat_);
    if (status_ >= 0) close(status_);
  }
  IoThreadWatch(const IoThreadWatch&) = delete;
  IoThreadWatch& operator=(const IoThreadWatch&) = delete;

  bool Found() const { return stat_ >= 0 && status_ >= 0; }

  IoThread Read() const {
    IoThread t;
    std::string stat = ReadAll(stat_);
    if (auto paren = stat.rfind(')'); paren != std::string::npos && paren + 2 < stat.size()) t.state = stat[paren + 2];
    std::istringstream status(ReadAll(status_));
    long total = 0;
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("voluntary_ctxt_switches:") || line.starts_with("nonvoluntary_ctxt_switches:")) {
        total += std::stol(line.substr(line.find(':') + 1));
      }
    }
    t.switches = total;
    return t;
  }

  // A client connects while the server has no descriptor left; true once the thread has
  // woken for it (tried to accept) and sleeps again, the same in two readings.
  bool ConnectAndWaitForSleep(Tcp::socket& client, uint16_t port) const {
    long before = Read().switches;
    client.connect(Tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    auto until = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < until) {
      IoThread now = Read();
      if (now.switches > before && now.state == 'S' && Read() == now) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

 private:
  static std::string ReadAll(int fd) {
    std::string out(4096, '\0');
    ssize_t n = fd < 0 ? -1 : pread(fd, out.data(), out.size(), 0);
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
  }

  int stat_ = -1;
  int status_ = -1;
};

// Takes every file descriptor the process may still open, so that the server cannot accept
// a connection; gives them back when it goes.
class NoDescriptorsLeft {
 public:
  NoDescriptorsLeft() {
    getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit low = saved_;
    low.rlim_cur = 256;
    setrlimit(RLIMIT_NOFILE, &low);
    for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) filler_.push_back(fd);
  }
  ~NoDescriptorsLeft() { GiveBack(); }
  NoDescriptorsLeft(const NoDescriptorsLeft&) = delete;
  NoDescriptorsLeft& operator=(const NoDescriptorsLeft&) = delete;

  bool Taken() const { return !filler_.empty(); }
  void GiveBack() {
    for (int fd : filler_) close(fd);
    filler_.clear();
    setrlimit(RLIMIT_NOFILE, &saved_);
  }

 private:
  rlimit saved_{};
  std::vector<int> filler_;
};

// Out of descriptors, a failed accept is tried again only after the pause, which here lasts
// longer than any test: once the thread has tried and gone to sleep it stays asleep. An
// accept loop that tried again at once would never sleep.
class LongAcceptBackoffTest : public HardeningTest {
 protected:
  HttpLimits Limits() const override { return {.accept_backoff = 1h}; }
};

TEST_F(LongAcceptBackoffTest, OutOfFileDescriptorsTheAcceptLoopWaitsInsteadOfSpinning) {
  IoThreadWatch io;
  ASSERT_TRUE(io.Found()) << "no thread named " << HttpServer::kIoThreadName;
  asio::io_context ioc;
  Tcp::socket client(ioc);
  client.open(Tcp::v4());  // the client's descriptor first: none is left for the server's end
  NoDescriptorsLeft none;
  ASSERT_TRUE(none.Taken());
  ASSERT_TRUE(io.ConnectAndWaitForSleep(client, server_->Port())) << "the accept loop spun";
  IoThread asleep = io.Read();
  for (int i = 0; i < 100; ++i) {
    std::this_thread::yield();
    ASSERT_EQ(io.Read(), asleep) << "the accept loop woke again at reading " << i;
  }
}

TEST_F(SmallLimitsTest, OutOfFileDescriptorsAWaitingConnectionIsServedOnceTheyAreBack) {
  IoThreadWatch io;
  ASSERT_TRUE(io.Found()) << "no thread named " << HttpServer::kIoThreadName;
  asio::io_context ioc;
  Tcp::socket client(ioc);
  client.open(Tcp::v4());
  NoDescriptorsLeft none;
  ASSERT_TRUE(none.Taken());
  ASSERT_TRUE(io.ConnectAndWaitForSleep(client, server_->Port()));
  none.GiveBack();
  http::request<http::empty_body> req{http::verb::get, "/", 11};
  req.set(http::field::host, own_host_);
  http::write(client, req);
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  beast::error_code ec;
  http::read(client, buffer, res, ec);
  EXPECT_FALSE(ec) << ec.message();
  ExpectServing();
}

}  // namespace
}  // namespace brume::shell
