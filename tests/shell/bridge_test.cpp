/*
 * Drives the bridge between pages and bound C++ methods with in-memory pages instead of a real
 * transport. A test binds handlers, attaches a `Recorder` and passes call frames to `Receive`;
 * handlers run on worker threads, and their answers and events come back through `Recorder::Send`,
 * where the test waits for them. Because of those threads, tests use latches to fix the order of
 * steps, and call `Close` before counting frames when a late one must be ruled out. Questions that
 * a call puts to its page and the worker pool's thread limit are tested at the end.
 */
#include "shell/bridge.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <optional>
#include <thread>

#include "shell/bind.h"
#include "shell/method_id.h"
#include "support/wait.h"

namespace brume::shell {
namespace {

using namespace std::chrono_literals;

// A page that records what it receives.
class Recorder : public Peer {
 public:
  // Runs on whichever thread the bridge sends from, hence the lock. The frame must be valid JSON,
  // since this form of parse throws otherwise; the notify makes a waiting test look again.
  void Send(std::string frame) override {
    std::lock_guard lock(mu_);
    frames_.push_back(Json::parse(frame));
    cv_.notify_all();
  }

  // The first frame matching pred, waiting up to 30 s.
  std::optional<Json> Wait(const std::function<bool(const Json&)>& pred) {
    // The search starts at the first frame each time and removes none, so a frame that came before
    // the wait is found, and asking twice gives the same frame. `pred` runs with `mu_` held and
    // must not call back into the recorder. On timeout the result is empty.
    std::unique_lock lock(mu_);
    std::optional<Json> found;
    cv_.wait_for(lock, 30s, [&] {
      for (const auto& f : frames_) {
        if (pred(f)) {
          found = f;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  std::optional<Json> Answer(int id) {
    // Events do not match, as their id sits inside "data". A test that reuses a call id on one
    // page would get the first answer again.
    return Wait([id](const Json& f) { return f.contains("id") && f["id"] == id; });
  }
  // A snapshot that does not wait: it proves that nothing else came only once the bridge can send
  // no more, or after a later frame has been seen.
  size_t Count() {
    std::lock_guard lock(mu_);
    return frames_.size();
  }
  // The event of that name (and question id, when not 0).
  std::optional<Json> Event(std::string_view name, int64_t id = 0) {
    return Wait([&](const Json& f) {
      // The name is compared first, so "data" is read as an object only for the wanted event;
      // other events may carry a plain string there.
      return f.value("event", "") == name && (id == 0 || f["data"].value("id", int64_t(0)) == id);
    });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Json> frames_;
};

std::string Call(int id, std::string_view service, std::string_view method, Json args) {
  // `args` has to be a JSON array, one element for each argument the page passes.
  return Json{{"id", id}, {"method", MethodID(service, method)}, {"args", std::move(args)}}.dump();
}

TEST(MethodID, IsFnv1aOfTheQualifiedName) {
  // Published FNV-1a values pin the hash itself, apart from how the method names are put together.
  EXPECT_EQ(Fnv1a32(""), 0x811c9dc5u);
  EXPECT_EQ(Fnv1a32("a"), 0xe40c292cu);
  EXPECT_EQ(Fnv1a32("foobar"), 0xbf9cf968u);
  // The prefix is part of what is hashed, so changing it would change the id of each bound method
  // and break pages that send the old ids.
  EXPECT_EQ(MethodID("EngineService", "CheckForUpdates"),
            Fnv1a32("brume/internal/services.EngineService.CheckForUpdates"));
  EXPECT_EQ(MethodName("EngineService", "NewWindow"), "brume/internal/services.EngineService.NewWindow");
}

struct Point {
  int x = 0;
  int y = 0;
};
// `Shift` needs the conversion in both directions: a `Point` is decoded from the arguments and
// encoded into the result.
BRUME_JSON(Point, x, y)

struct Calculator {
  // The context comes from the bridge and not from the page, so a call to `Shift` carries two
  // arguments, the point and the distance.
  Result<Point> Shift(const Context& ctx, Point p, int by) { return Point{p.x + by, p.y + by}; }
  void Remember(const std::string& text) { last = text; }
  Result<void> Refuse(const std::string& why) { return Fail(why); }
  std::string last;
};

TEST(Bridge, DecodesArgumentsAndEncodesResults) {
  Bridge bridge;
  Calculator calc;
  Bind(bridge, "Calc", "Shift", &calc, &Calculator::Shift);
  Bind(bridge, "Calc", "Remember", &calc, &Calculator::Remember);
  Bind(bridge, "Calc", "Refuse", &calc, &Calculator::Refuse);
  Bind(bridge, "Calc", "Add", [](int a, int b) { return a + b; });
  Bind(bridge, "Calc", "Maybe", [](std::optional<std::string> s) -> Result<std::string> { return s.value_or("none"); });
  auto page = std::make_shared<Recorder>();
  bridge.Attach(page);

  struct Case {
    std::string method;
    Json args;
    Json result;        // expected result, when error is empty
    std::string error;  // expected start of the error text
  };
  // Braces around values build a JSON array, but empty braces would give null, hence
  // `Json::array()` for no arguments. In the first case x 1 and y 2 shifted by 10 give 11 and 12.
  // Arguments count from 1 in errors, so "three" is argument 2, and one too many is refused while
  // a missing optional one is not.
  std::vector<Case> cases = {
      {"Shift", {{{"x", 1}, {"y", 2}}, 10}, {{"x", 11}, {"y", 12}}, ""},
      {"Remember", {"hello"}, nullptr, ""},
      {"Refuse", {"no way"}, nullptr, "no way"},
      {"Add", {2, 3}, 5, ""},
      {"Add", {2, "three"}, nullptr, "Calc.Add: argument 2:"},
      {"Add", {1, 2, 3}, nullptr, "Calc.Add: expects 2 arguments, got 3"},
      {"Maybe", Json::array(), "none", ""},  // a missing argument reads as null
      {"Maybe", {"x"}, "x", ""},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.method + " " + c.args.dump());
    // A fresh id for each case keeps `Answer` from returning the frame of an earlier one.
    int id = static_cast<int>(i) + 1;
    bridge.Receive(page, Call(id, "Calc", c.method, c.args));
    auto answer = page->Answer(id);
    ASSERT_TRUE(answer);
    if (c.error.empty()) {
      ASSERT_FALSE(answer->contains("error")) << answer->dump();
      EXPECT_EQ((*answer)["result"], c.result);
    } else {
      ASSERT_TRUE(answer->contains("error")) << answer->dump();
      // Only the start is compared, which leaves the wording of the decoding error after it free.
      EXPECT_TRUE((*answer)["error"].get<std::string>().starts_with(c.error)) << answer->dump();
    }
  }
  // `Remember` answers null, so its effect on the object is the proof that the argument arrived.
  EXPECT_EQ(calc.last, "hello");
}

TEST(Bridge, UnknownMethodAndBadFramesAreAnsweredClearly) {
  Bridge bridge;
  auto page = std::make_shared<Recorder>();
  bridge.Attach(page);
  bridge.Receive(page, R"({"id": 1, "method": 12345, "args": []})");
  auto answer = page->Answer(1);
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["error"], "no bound method has id 12345");

  bridge.Receive(page, R"({"id": 2, "args": []})");
  answer = page->Answer(2);
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["error"], "call without a method id");

  // Not JSON, or no id: nothing to answer, and nothing breaks.
  bridge.Receive(page, "{not json");
  bridge.Receive(page, R"([1, 2])");
  bridge.Receive(page, R"({"cancel": 99})");
  // A call after them is the next frame the page sees.
  bridge.Receive(page, R"({"id": 3, "method": 12345, "args": []})");
  ASSERT_TRUE(page->Answer(3));
  // Three frames are the answers to calls 1, 2 and 3; a reply to one of the bad frames in between
  // would raise the count.
  EXPECT_EQ(page->Count(), 3u);
}

TEST(Bridge, CallsRunInParallelOffTheCallersThread) {
  Bridge bridge;
  std::latch both(2);
  std::atomic<int> together{0};
  auto caller = std::this_thread::get_id();
  std::atomic<bool> on_caller{false};
  // Each call returns only once the other is running too; run one after another they would
  // both time out.
  Bind(bridge, "T", "Meet", [&](const Context& ctx) -> Result<bool> {
    if (std::this_thread::get_id() == caller) on_caller = true;
    both.count_down();
    auto until = std::chrono::steady_clock::now() + 30s;
    // Polls with a deadline instead of blocking on the latch, so a bridge that ran calls one by
    // one would give false and a failed test, not a hang.
    while (!both.try_wait()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(1ms);
    }
    together++;
    return true;
  });
  auto page = std::make_shared<Recorder>();
  bridge.Attach(page);
  bridge.Receive(page, Call(1, "T", "Meet", Json::array()));
  bridge.Receive(page, Call(2, "T", "Meet", Json::array()));
  auto a = page->Answer(1);
  auto b = page->Answer(2);
  ASSERT_TRUE(a && b);
  EXPECT_EQ((*a)["result"], true);
  EXPECT_EQ((*b)["result"], true);
  EXPECT_EQ(together, 2);
  EXPECT_FALSE(on_caller);
}

TEST(Bridge, CancelEndsTheCallsContextAndRejectsWithCancelError) {
  Bridge bridge;
  std::latch started(1);
  std::atomic<bool> saw_cancel{false};
  std::atomic<bool> returned{false};
  Bind(bridge, "T", "Slow", [&](const Context& ctx) -> Result<std::string> {
    started.count_down();
    // `SleepFor` returns false when the context ends before the time is up, which tells a cancel
    // from a sleep that ran its course.
    bool ended = !ctx.SleepFor(10s);
    saw_cancel = ended && ctx.Err().error().Is(kCancelled);
    returned = true;
    // Returns a normal result despite the cancel, so the test can see that the page never gets it.
    return std::string("finished");
  });
  auto page = std::make_shared<Recorder>();
  bridge.Attach(page);
  bridge.Receive(page, Call(7, "T", "Slow", Json::array()));
  // Waits for the handler to be running, so that the cancel meets a running call and not one still
  // queued.
  started.wait();
  bridge.Receive(page, R"({"cancel": 7})");
  auto answer = page->Answer(7);
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["name"], "CancelError");
  EXPECT_TRUE(answer->contains("error"));
  EXPECT_FALSE(answer->contains("result"));
  // Closing waits for the workers: the handler has returned and its late result is dropped,
  // so the page saw exactly one answer.
  bridge.Close();
  EXPECT_TRUE(returned);
  EXPECT_TRUE(saw_cancel);
  EXPECT_EQ(page->Count(), 1u);
}

TEST(Bridge, EventsReachEveryAttachedPage) {
  Bridge bridge;
  auto one = std::make_shared<Recorder>();
  auto two = std::make_shared<Recorder>();
  // With no page attached `Emit` reports false, and the event is not kept for pages that attach
  // later: the final count of 1 for the first page confirms it.
  EXPECT_FALSE(bridge.Emit("sql:log", Json::object()));
  bridge.Attach(one);
  bridge.Attach(two);
  EXPECT_TRUE(bridge.Emit("engine:status", Json{{"id", "abc"}, {"status", "running"}}));
  for (auto& page : {one, two}) {
    auto event = page->Wait([](const Json& f) { return f.contains("event"); });
    ASSERT_TRUE(event);
    EXPECT_EQ((*event)["event"], "engine:status");
    EXPECT_EQ((*event)["data"]["status"], "running");
  }
  bridge.Detach(one.get());
  bridge.Emit("menu:action", "new-query");
  // Waiting for the second page's copy comes first, so that the event has gone out by the time the
  // detached page's frames are counted.
  EXPECT_TRUE(two->Wait([](const Json& f) { return f.value("event", "") == "menu:action"; }));
  EXPECT_EQ(one->Count(), 1u);
}

TEST(Bridge, AnswersGoOnlyToTheCallingPage) {
  Bridge bridge;
  Bind(bridge, "T", "Echo", [](std::string s) { return s; });
  auto one = std::make_shared<Recorder>();
  auto two = std::make_shared<Recorder>();
  bridge.Attach(one);
  bridge.Attach(two);
  bridge.Receive(one, Call(1, "T", "Echo", {"hi"}));
  auto answer = one->Answer(1);
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["result"], "hi");
  bridge.Close();  // waits for the workers: nothing more can be sent
  EXPECT_EQ(two->Count(), 0u);
}

TEST(Bridge, APageAtAGonePagesAddressGetsItsOwnAnswers) {
  Bridge bridge;
  // The latches let the test decide when each call ends: the old one must be running when its page
  // goes, and must return while the new one is still held.
  std::latch old_running(1), release_old(1), release_new(1);
  std::atomic<bool> old_returned{false};
  Bind(bridge, "T", "Gate", [&](std::string which) {
    if (which == "old") old_running.count_down();
    (which == "old" ? release_old : release_new).wait();
    if (which == "old") old_returned = true;
    return which;
  });
  // Two pages, one after the other, in the same memory (a reloaded page often is).
  alignas(Recorder) unsigned char memory[sizeof(Recorder)];
  // The deleter only runs the destructor, as the memory is a local buffer. Both pages thus get the
  // same address, and the old one must be destroyed before the second is placed.
  auto place = [&] { return std::shared_ptr<Recorder>(new (memory) Recorder(), [](Recorder* r) { r->~Recorder(); }); };
  auto old_page = place();
  bridge.Attach(old_page);
  bridge.Receive(old_page, Call(1, "T", "Gate", {"old"}));
  old_running.wait();  // the page goes while its call runs
  bridge.Detach(old_page.get());
  old_page.reset();

  auto new_page = place();
  bridge.Attach(new_page);
  // Address and call id now both match the old call, so neither can tell the two calls apart.
  bridge.Receive(new_page, Call(1, "T", "Gate", {"new"}));  // the same call id
  release_old.count_down();
  ASSERT_TRUE(testing::WaitUntil([&] { return old_returned.load(); }));  // the old call ends first
  // The new call is held until here, so if the old answer were sent to this page it would arrive
  // first and the result would read "old".
  release_new.count_down();
  auto answer = new_page->Answer(1);
  ASSERT_TRUE(answer) << "the new page's call was never answered";
  EXPECT_EQ((*answer)["result"], "new");
  // Closing waits for every call: whenever the old answer came, it never reached the new page.
  bridge.Close();
  EXPECT_EQ(new_page->Count(), 1u);
}

TEST(Bridge, CloseCancelsRunningCallsAndRefusesNewOnes) {
  auto bridge = std::make_unique<Bridge>();
  std::latch started(1);
  std::atomic<bool> cancelled{false};
  Bind(*bridge, "T", "Wait", [&](const Context& ctx) {
    started.count_down();
    cancelled = !ctx.SleepFor(60s);
  });
  auto page = std::make_shared<Recorder>();
  bridge->Attach(page);
  bridge->Receive(page, Call(1, "T", "Wait", Json::array()));
  started.wait();
  auto begin = std::chrono::steady_clock::now();
  bridge->Close();
  // The handler would sleep for 60 s, so closing in under 30 s shows that it was cancelled and not
  // waited out.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 30s);
  EXPECT_TRUE(cancelled);
  // A call after closing still gets an error, so the page is not left waiting for an answer.
  bridge->Receive(page, Call(2, "T", "Wait", Json::array()));
  auto answer = page->Answer(2);
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["error"], "the application is shutting down");
}

}  // namespace
}  // namespace brume::shell

namespace brume::shell {
namespace {

// Questions a call puts to its own page (Bridge::Ask).

class PageAsk : public ::testing::Test {
 protected:
  void SetUp() override {
    // "Ask" asks its page for a path and returns the answer, or "(cancelled)".
    Bind(bridge_, "Test", "Ask", [this](const Context& ctx) -> Result<std::string> {
      // Blocks this call's worker until the page answers, the call is cancelled or the page goes.
      // An error leaves through `BRUME_TRY`, while an empty answer is the page's own cancel.
      auto answer = BRUME_TRY(bridge_.Ask(ctx, "path", Json{{"title", "Export CSV"}}));
      return answer ? answer->get<std::string>() : "(cancelled)";
    });
    // The answer arrives as an ordinary call, and its context tells the bridge which page is
    // answering.
    Bind(bridge_, "Test", "AnswerPage",
         [this](const Context& ctx, int64_t id, Json answer) { return bridge_.Answer(ctx, id, std::move(answer)); });
    bridge_.Attach(a_);
    bridge_.Attach(b_);
  }

  Bridge bridge_;
  std::shared_ptr<Recorder> a_ = std::make_shared<Recorder>();
  std::shared_ptr<Recorder> b_ = std::make_shared<Recorder>();
};

TEST_F(PageAsk, OnlyTheAskedPageSeesAndAnswersTheQuestion) {
  bridge_.Receive(a_, Call(1, "Test", "Ask", Json::array()));
  auto asked = a_->Event("page:ask");
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->at("data")["kind"], "path");
  EXPECT_EQ(asked->at("data")["title"], "Export CSV");
  int64_t id = asked->at("data")["id"];

  // Another page can neither see nor answer it.
  bridge_.Receive(b_, Call(2, "Test", "AnswerPage", {id, "/tmp/b.csv"}));
  // The refusal leaves the question open: the asked page can still answer it below.
  auto refused = b_->Answer(2);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->value("error", ""), fmt::format("no question {} is waiting for this page", id));

  // Call 1 is still blocked in its question, so this call has to run beside it for either to
  // finish.
  bridge_.Receive(a_, Call(3, "Test", "AnswerPage", {id, "/tmp/a.csv"}));
  auto result = a_->Answer(1);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->value("result", ""), "/tmp/a.csv");
  EXPECT_TRUE(a_->Answer(3));
  // Answered once: a second answer finds no question.
  bridge_.Receive(a_, Call(4, "Test", "AnswerPage", {id, "/tmp/again.csv"}));
  EXPECT_TRUE(a_->Answer(4)->contains("error"));

  // Null is the page's cancel: the call resumes with nothing.
  bridge_.Receive(a_, Call(5, "Test", "Ask", Json::array()));
  // Questions are numbered one after another. The id is needed here because the first question's
  // frame is still recorded and would otherwise be found again.
  asked = a_->Event("page:ask", id + 1);
  ASSERT_TRUE(asked);
  bridge_.Receive(a_, Call(6, "Test", "AnswerPage", {id + 1, nullptr}));
  EXPECT_EQ(a_->Answer(5)->value("result", ""), "(cancelled)");
}

TEST_F(PageAsk, ACancelledCallOrAGonePageWithdrawsTheQuestion) {
  bridge_.Receive(a_, Call(1, "Test", "Ask", Json::array()));
  auto asked = a_->Event("page:ask");
  ASSERT_TRUE(asked);
  int64_t first = asked->at("data")["id"];
  bridge_.Receive(a_, R"({"cancel": 1})");
  EXPECT_EQ(a_->Answer(1)->value("name", ""), "CancelError");
  EXPECT_TRUE(a_->Event("page:ask-end", first));

  // Call id 1 was used by the other page too, which is fine as call ids count per page.
  bridge_.Receive(b_, Call(1, "Test", "Ask", Json::array()));
  asked = b_->Event("page:ask");
  ASSERT_TRUE(asked);
  int64_t second = asked->at("data")["id"];
  bridge_.Detach(b_.get());
  // Withdrawn (told to the page, were it still listening), then gone: an answer finds nothing.
  EXPECT_TRUE(b_->Event("page:ask-end", second));
  // The same page is attached again, so the refusal below comes from the withdrawn question and
  // not from a page the bridge does not know.
  bridge_.Attach(b_);
  bridge_.Receive(b_, Call(9, "Test", "AnswerPage", {second, "/tmp/x"}));
  auto late = b_->Answer(9);
  ASSERT_TRUE(late);
  EXPECT_EQ(late->value("error", ""), fmt::format("no question {} is waiting for this page", second));
}

TEST(PageAskOutsideACall, FailsAsCancelled) {
  Bridge bridge;
  // A background context belongs to no call and so to no page; the question fails instead of
  // waiting for an answer nobody can give.
  auto answer = bridge.Ask(Context::Background(), "path", Json::object());
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().Is(kCancelled));
}

TEST(WorkerPool, BeyondItsThreadLimitTasksWaitForAFreeWorker) {
  WorkerPool pool(1, std::chrono::seconds(30), 4);
  std::atomic<int> running{0}, most{0}, done{0};
  std::latch release(1);
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(pool.Submit([&] {
      int now = ++running;
      // Raises `most` to `now` unless it is already as high. A failed exchange reloads `seen`:
      // with `now` 3 and `seen` 2, if another task stores 4 first, `seen` becomes 4 and the loop
      // ends without lowering it.
      for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
      }
      release.wait();
      --running;
      ++done;
    }));
  }
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // No task can finish before the release, so four hold the threads and the other 16 wait in the
  // queue.
  while (running < 4 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(running, 4);
  EXPECT_EQ(pool.Threads(), 4u);
  release.count_down();
  // Stopping lets the queued tasks run first, which is why all 20 are counted as done.
  EXPECT_TRUE(pool.Stop(std::chrono::seconds(30)));
  EXPECT_EQ(done, 20);
  EXPECT_EQ(most, 4);  // never more at once, over the whole run
}

}  // namespace
}  // namespace brume::shell
