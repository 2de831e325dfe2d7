// Calls that the JSON reader cannot take (a lone surrogate, a number beyond a double) are
// answered by the id read apart from them; pages are served in turn, so that pages that
// fill the workers with slow calls leave room for a page that is not saturating them; and a
// page behind with its answers starts no more calls until it catches up.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "shell/bind.h"
#include "shell/bridge.h"
#include "shell/gate.h"
#include "shell/method_id.h"

namespace brume::shell {
namespace {

using namespace std::chrono_literals;

// A page that keeps what it receives, as text (frames it could not parse are kept too).
class Page : public Peer {
 public:
  void Send(std::string frame) override {
    std::lock_guard lock(mu_);
    frames_.push_back(std::move(frame));
    cv_.notify_all();
  }
  // The answer to call id, waiting up to 30 s.
  std::optional<Json> Answer(const Json& id) {
    std::unique_lock lock(mu_);
    std::optional<Json> found;
    cv_.wait_for(lock, 30s, [&] {
      for (const auto& text : frames_) {
        Json f = Json::parse(text, nullptr, false);
        if (f.is_object() && f.contains("id") && f["id"] == id) {
          found = f;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  // How many answers to call id have member ("result" or "error"), waiting up to 30 s for n.
  int Answers(const Json& id, std::string_view member, int n) {
    std::unique_lock lock(mu_);
    int found = 0;
    cv_.wait_for(lock, 30s, [&] {
      found = 0;
      for (const auto& text : frames_) {
        Json f = Json::parse(text, nullptr, false);
        if (f.is_object() && f.value("id", Json()) == id && f.contains(member)) ++found;
      }
      return found >= n;
    });
    return found;
  }
  std::vector<std::string> Frames() {
    std::lock_guard lock(mu_);
    return frames_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> frames_;
};

std::string CallText(int id, std::string_view method, std::string_view args) {
  return fmt::format(R"({{"id":{},"method":{},"args":{}}})", id, MethodID("T", method), args);
}

TEST(BridgeFrames, CallsTheReaderCannotTakeAreAnsweredByTheirId) {
  Bridge bridge;
  Bind(bridge, "T", "Echo", [](const Json& v) { return v; });
  auto page = std::make_shared<Page>();
  bridge.Attach(page);
  struct Case {
    std::string name;
    std::string frame;
    std::string error;  // a part of the answer to call 7; empty: nothing is answered
  } cases[] = {
      {"lone surrogate in the arguments", CallText(7, "Echo", R"(["\ud800"])"), "not valid JSON"},
      {"lone low surrogate", CallText(7, "Echo", R"(["a\udc00b"])"), "not valid JSON"},
      {"number beyond a double", CallText(7, "Echo", "[1e400]"), "not valid JSON"},
      {"both, deep in an object", CallText(7, "Echo", R"([{"a":[{"b":"\ud834","c":-1e999}]}])"), "not valid JSON"},
      {"id after the arguments", R"({"method":)" + std::to_string(MethodID("T", "Echo")) + R"(,"args":[1e400],"id":7})",
       "not valid JSON"},
      // Without a readable id or a whole frame there is nobody to answer.
      {"lone surrogate in the id", R"({"id":"\ud800","method":1,"args":[]})", ""},
      {"cut short", R"({"id":7,"method":1,"args":[1e400)", ""},
      {"a cancel", R"({"cancel":7,"x":1e400})", ""},
  };
  int marker = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bridge.Receive(page, c.frame);
    // A later call's answer marks that everything before it was handled.
    bridge.Receive(page, CallText(++marker, "Echo", R"(["after"])"));
    ASSERT_TRUE(page->Answer(marker));
    auto answer = page->Frames();
    std::optional<Json> seven;
    for (const auto& text : answer) {
      Json f = Json::parse(text, nullptr, false);
      if (f.is_object() && f.value("id", Json()) == 7) seven = f;
    }
    if (c.error.empty()) {
      EXPECT_FALSE(seven) << seven->dump();
    } else {
      ASSERT_TRUE(seven);
      EXPECT_NE((*seven)["error"].get<std::string>().find(c.error), std::string::npos) << seven->dump();
    }
    // Start afresh for the next case.
    page = std::make_shared<Page>();
    bridge.Attach(page);
  }
}

TEST(BridgeFairness, APageThatIsNotSaturatingIsServedWhileTwoOthersFillTheirShare) {
  Bridge bridge;
  Gate gate;
  GateOpener opener{gate};
  Bind(bridge, "T", "Slow", [&] { gate.Pass(); });
  Bind(bridge, "T", "Echo", [](const Json& v) { return v; });
  auto a = std::make_shared<Page>(), b = std::make_shared<Page>(), c = std::make_shared<Page>();
  for (const auto& p : {a, b, c}) bridge.Attach(p);
  const int each = static_cast<int>(kMaxCallsPerPage);
  for (int i = 1; i <= each; ++i) {
    bridge.Receive(a, CallText(i, "Slow", "[]"));
    bridge.Receive(b, CallText(i, "Slow", "[]"));
  }
  // The two pages hold as many slow calls as they may run at once.
  ASSERT_TRUE(gate.WaitArrived(static_cast<int>(2 * kMaxRunningCallsPerPage))) << gate.Arrived() << " arrived";

  // The third page's call starts and is answered while every slow call is still blocked.
  bridge.Receive(c, CallText(1, "Echo", R"(["served"])"));
  auto answer = c->Answer(1);
  ASSERT_TRUE(answer) << "no answer while " << gate.Arrived() << " slow calls hold the workers";
  EXPECT_EQ((*answer)["result"], "served");
  EXPECT_LE(gate.Arrived(), static_cast<int>(2 * kMaxRunningCallsPerPage));

  // Open: every slow call of both pages is answered in the end.
  gate.Open();
  for (int i = 1; i <= each; ++i) {
    ASSERT_TRUE(a->Answer(i)) << i;
    ASSERT_TRUE(b->Answer(i)) << i;
  }
  EXPECT_EQ(gate.Arrived(), 2 * each);
}

TEST(BridgeFairness, APageThatArrivesIsServedHoweverManyPagesHoldSlowCalls) {
  for (int pages : {4, 12}) {
    SCOPED_TRACE(fmt::format("{} pages of slow calls", pages));
    Bridge bridge;
    Gate gate;
    GateOpener opener{gate};
    Bind(bridge, "T", "Slow", [&] { gate.Pass(); });
    Bind(bridge, "T", "Echo", [](const Json& v) { return v; });
    std::vector<std::shared_ptr<Page>> slow;
    for (int p = 0; p < pages; ++p) {
      slow.push_back(std::make_shared<Page>());
      bridge.Attach(slow.back());
    }
    const int each = static_cast<int>(kMaxCallsPerPage);
    for (int i = 1; i <= each; ++i) {
      for (const auto& p : slow) bridge.Receive(p, CallText(i, "Slow", "[]"));
    }
    const int shared = static_cast<int>(kMaxRunningCalls - kReservedWorkers);
    ASSERT_TRUE(gate.WaitArrived(shared)) << gate.Arrived() << " arrived";

    // A page that arrives now gets every call answered while the slow ones are all blocked.
    auto late = std::make_shared<Page>();
    bridge.Attach(late);
    for (int i = 1; i <= 16; ++i) bridge.Receive(late, CallText(i, "Echo", fmt::format("[{}]", i)));
    for (int i = 1; i <= 16; ++i) {
      auto answer = late->Answer(i);
      ASSERT_TRUE(answer) << "call " << i << " unanswered while " << gate.Arrived() << " slow calls hold the workers";
      EXPECT_EQ((*answer)["result"], i);
    }
    // The pages that fill their share never take the workers kept for others.
    EXPECT_EQ(gate.Arrived(), shared);

    gate.Open();
    for (const auto& p : slow) {
      for (int i = 1; i <= each; ++i) ASSERT_TRUE(p->Answer(i)) << i;
    }
  }
}

TEST(BridgeCalls, AnIdStillRunningIsRefusedByThatId) {
  Bridge bridge;
  Gate gate;
  GateOpener opener{gate};
  Bind(bridge, "T", "Slow", [&] {
    gate.Pass();
    return "done";
  });
  auto page = std::make_shared<Page>();
  bridge.Attach(page);
  for (int i = 0; i < 3; ++i) bridge.Receive(page, CallText(5, "Slow", "[]"));
  // The two duplicates are answered at once, by their id; the first call runs on.
  ASSERT_EQ(page->Answers(5, "error", 2), 2);
  auto refused = page->Answer(5);
  EXPECT_NE((*refused)["error"].get<std::string>().find("still running"), std::string::npos) << refused->dump();
  ASSERT_TRUE(gate.WaitArrived(1));
  gate.Open();
  EXPECT_EQ(page->Answers(5, "result", 1), 1);
  // Once answered, the id is free again.
  bridge.Receive(page, CallText(5, "Slow", "[]"));
  EXPECT_EQ(page->Answers(5, "result", 2), 2);
  EXPECT_EQ(page->Answers(5, "error", 2), 2);
  EXPECT_EQ(gate.Arrived(), 2);
}

// A page whose transport reports a backlog the test sets, and that counts how often the
// bridge looked at it.
class BehindPage : public Page {
 public:
  static constexpr size_t kLimit = 1000;
  size_t Unwritten() const override {
    std::lock_guard lock(mu_);
    ++looks_;
    cv_.notify_all();
    return unwritten_;
  }
  size_t UnwrittenLimit() const override { return kLimit; }
  void SetUnwritten(size_t bytes) {
    std::lock_guard lock(mu_);
    unwritten_ = bytes;
  }
  // Counts a call of the page that started.
  void Started() {
    std::lock_guard lock(mu_);
    ++started_;
    cv_.notify_all();
  }
  int StartedCount() const {
    std::lock_guard lock(mu_);
    return started_;
  }
  // Waits until the bridge has looked at the backlog n more times, or a call started.
  bool WaitLooks(int n) {
    std::unique_lock lock(mu_);
    int until = looks_ + n;
    return cv_.wait_for(lock, 30s, [&] { return looks_ >= until || started_ > 0; });
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  mutable int looks_ = 0;
  size_t unwritten_ = 0;
  int started_ = 0;
};

TEST(BridgeBacklog, APageBehindWithItsAnswersStartsNoMoreCallsUntilItCatchesUp) {
  struct Case {
    std::string name;
    size_t unwritten;  // while the counted calls come
    int waiting;       // calls already started and waiting on a lock
  } cases[] = {
      {"over its limit", BehindPage::kLimit + 1, 0},
      {"within its limit, its busy share waiting on a lock", 1, static_cast<int>(kMaxBusyCallsPerPage)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bridge bridge;
    Gate gate;
    GateOpener opener{gate};
    auto page = std::make_shared<BehindPage>();
    Bind(bridge, "T", "Slow", [&] { gate.Pass(); });
    Bind(bridge, "T", "Count", [&] { page->Started(); });
    bridge.Attach(page);
    for (int i = 1; i <= c.waiting; ++i) bridge.Receive(page, CallText(i, "Slow", "[]"));
    ASSERT_TRUE(gate.WaitArrived(c.waiting));

    page->SetUnwritten(c.unwritten);
    for (int i = 101; i <= 103; ++i) bridge.Receive(page, CallText(i, "Count", "[]"));
    // The bridge has weighed the page again and again: none of its calls started.
    ASSERT_TRUE(page->WaitLooks(50));
    EXPECT_EQ(page->StartedCount(), 0);

    // Caught up, the page gets every parked call answered, the waiting ones still waiting.
    page->SetUnwritten(0);
    for (int i = 101; i <= 103; ++i) {
      auto answer = page->Answer(i);
      ASSERT_TRUE(answer) << i;
      EXPECT_TRUE((*answer).contains("result")) << answer->dump();
    }
    EXPECT_EQ(page->StartedCount(), 3);
    EXPECT_EQ(gate.Arrived(), c.waiting);
  }
}

}  // namespace
}  // namespace brume::shell
