// Questions a call puts to its own page (Bridge::Ask), and how a typed path is read.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>

#include "shell/bind.h"
#include "shell/bridge.h"
#include "shell/dialogs.h"
#include "shell/menu.h"
#include "shell/method_id.h"

namespace brume::shell {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Plays the page's end of the bridge by recording the frames sent to it. Frames are never removed,
// so a wait also finds those that came before it began, and a test must tell old ones from new by
// id.
class Page : public Peer {
 public:
  void Send(std::string frame) override {
    std::lock_guard lock(mu_);
    frames_.push_back(Json::parse(frame));
    cv_.notify_all();
  }
  // Gives the latest match, because the loop runs on and overwrites found, or nothing after 20
  // seconds. The predicate runs with mu_ held, so it must not call back into this Page.
  std::optional<Json> Wait(const std::function<bool(const Json&)>& pred) {
    std::unique_lock lock(mu_);
    std::optional<Json> found;
    cv_.wait_for(lock, 20s, [&] {
      for (const auto& f : frames_) {
        if (pred(f)) found = f;
      }
      return found.has_value();
    });
    return found;
  }
  // An nth_id of 0 accepts any id; otherwise the id inside the event's data must match, which
  // picks one question out of several recorded.
  std::optional<Json> Event(std::string_view name, int64_t nth_id = 0) {
    return Wait([&](const Json& f) {
      return f.value("event", "") == name && (nth_id == 0 || f["data"].value("id", int64_t(0)) == nth_id);
    });
  }
  // Events are excluded so that one carrying an id of its own is not taken for the answer to a
  // call.
  std::optional<Json> Reply(int id) {
    return Wait([id](const Json& f) { return f.contains("id") && f["id"] == id && !f.contains("event"); });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Json> frames_;
};

std::string Call(int id, std::string_view method, Json args) {
  return Json{{"id", id}, {"method", MethodID("Test", method)}, {"args", std::move(args)}}.dump();
}

class PageAsk : public ::testing::Test {
 protected:
  // Two pages share one bridge, so a test can check that what belongs to one stays hidden from the
  // other.
  void SetUp() override {
    // "Ask" asks its page for a path and returns the answer, or "(cancelled)".
    Bind(bridge_, "Test", "Ask", [this](const Context& ctx) -> Result<std::string> {
      auto answer = BRUME_TRY(bridge_.Ask(ctx, "path", Json{{"title", "Export CSV"}}));
      return answer ? answer->get<std::string>() : "(cancelled)";
    });
    // The context goes along with the answer because it tells the bridge which page is answering.
    Bind(bridge_, "Test", "AnswerPage",
         [this](const Context& ctx, int64_t id, Json answer) { return bridge_.Answer(ctx, id, std::move(answer)); });
    bridge_.Attach(a_);
    bridge_.Attach(b_);
  }

  Bridge bridge_;
  std::shared_ptr<Page> a_ = std::make_shared<Page>();
  std::shared_ptr<Page> b_ = std::make_shared<Page>();
};

TEST_F(PageAsk, OnlyTheAskedPageSeesAndAnswersTheQuestion) {
  // Receive has to return while Ask is still waiting, since this same thread goes on to deliver
  // the answer.
  bridge_.Receive(a_, Call(1, "Ask", Json::array()));
  auto asked = a_->Event("page:ask");
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->at("data")["kind"], "path");
  EXPECT_EQ(asked->at("data")["title"], "Export CSV");
  int64_t id = asked->at("data")["id"];

  // Another page can neither see nor answer it.
  bridge_.Receive(b_, Call(2, "AnswerPage", {id, "/tmp/b.csv"}));
  auto refused = b_->Reply(2);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->value("error", ""), fmt::format("no question {} is waiting for this page", id));

  bridge_.Receive(a_, Call(3, "AnswerPage", {id, "/tmp/a.csv"}));
  // The answer travels in call 3 but completes call 1, the one that asked. Call 3 gets a reply of
  // its own.
  auto result = a_->Reply(1);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->value("result", ""), "/tmp/a.csv");
  EXPECT_TRUE(a_->Reply(3));
  // Answered once: a second answer finds no question.
  bridge_.Receive(a_, Call(4, "AnswerPage", {id, "/tmp/again.csv"}));
  EXPECT_TRUE(a_->Reply(4)->contains("error"));

  // Null is the page's cancel: the call resumes with nothing.
  bridge_.Receive(a_, Call(5, "Ask", Json::array()));
  // Questions are numbered in sequence, and refused or repeated answers use up no number. Asking
  // for id + 1 by name also avoids matching the first question, which is still recorded.
  asked = a_->Event("page:ask", id + 1);
  ASSERT_TRUE(asked);
  bridge_.Receive(a_, Call(6, "AnswerPage", {id + 1, nullptr}));
  EXPECT_EQ(a_->Reply(5)->value("result", ""), "(cancelled)");
}

TEST_F(PageAsk, ACancelledCallOrAGonePageWithdrawsTheQuestion) {
  bridge_.Receive(a_, Call(1, "Ask", Json::array()));
  auto asked = a_->Event("page:ask");
  ASSERT_TRUE(asked);
  int64_t first = asked->at("data")["id"];
  // The cancel names the call, 1, not the question. The page then gets two frames: the call's
  // rejection, and a page:ask-end that carries the question's id.
  bridge_.Receive(a_, R"({"cancel": 1})");
  EXPECT_EQ(a_->Reply(1)->value("name", ""), "CancelError");
  EXPECT_TRUE(a_->Event("page:ask-end", first));

  bridge_.Receive(b_, Call(1, "Ask", Json::array()));
  asked = b_->Event("page:ask");
  ASSERT_TRUE(asked);
  int64_t second = asked->at("data")["id"];
  // The page is detached by its address. The test still owns the object, so the same page, with
  // its recorded frames, can be attached again below.
  bridge_.Detach(b_.get());
  // The question is gone: answering it now finds nothing.
  bridge_.Attach(b_);
  // The waiting call may withdraw its question some time after Detach returns, so the answer is
  // tried again until it is refused, for at most 20 seconds.
  for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
    bridge_.Receive(b_, Call(9, "AnswerPage", {second, "/tmp/x"}));
    auto reply = b_->Reply(9);
    ASSERT_TRUE(reply);
    if (reply->contains("error")) break;
  }
  // Page records a frame whether or not it is attached, so this holds whichever side of the second
  // Attach the notice was sent on.
  EXPECT_TRUE(b_->Event("page:ask-end", second));
}

TEST(PageAskOutsideACall, FailsAsCancelled) {
  Bridge bridge;
  // A background context belongs to no call and so to no page. Ask must then return an error, as
  // nobody could ever answer.
  auto answer = bridge.Ask(Context::Background(), "path", Json::object());
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().Is(kCancelled));
}

class TypedPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/brume-paths-XXXXXX";
    dir_ = mkdtemp(pattern);
    fs::create_directory(dir_ + "/sub");
    // The temporary stream closes at the end of the statement, so the file is complete on disk
    // before a test looks at it.
    std::ofstream(dir_ + "/dump.sql") << "SELECT 1;";
    std::ofstream(dir_ + "/DATA.CSV") << "a\n";
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string dir_;
};

TEST_F(TypedPaths, ReadAsANativeDialogWouldChoose) {
  const std::vector<FileFilter> sql = {{"SQL Files", "*.sql;*.txt"}};
  const std::vector<FileFilter> csv = {{"CSV Files", "*.csv;*.tsv"}};
  struct Case {
    bool save;
    std::vector<FileFilter> filters;
    std::string typed;
    std::string path;    // accepted path, or empty
    std::string notice;  // otherwise the notice
  };
  const std::string d = dir_;
  // Opening needs an existing file that fits a filter, if there are any; saving needs an existing
  // folder and a name not yet taken. For example "sub/out.csv" is joined to the folder shown and
  // accepted because sub exists, while missing/out.csv is refused for its folder.
  const Case cases[] = {
      {false, sql, d + "/dump.sql", d + "/dump.sql", ""},
      {false, sql, "dump.sql", d + "/dump.sql", ""},  // relative to the folder shown
      {false, sql, d + "/sub/../dump.sql", d + "/dump.sql", ""},
      {false, csv, d + "/DATA.CSV", d + "/DATA.CSV", ""},  // patterns ignore case
      {false, sql, d + "/DATA.CSV", "", "Choose a file of the kind asked for: SQL Files (*.sql, *.txt)."},
      {false, {}, d + "/DATA.CSV", d + "/DATA.CSV", ""},
      {false, sql, d + "/none.sql", "", "No file at " + d + "/none.sql."},
      {false, sql, d + "/sub", "", d + "/sub is a folder; type a file name after it."},
      {false, sql, "", "", "Type the path of a file."},
      {true, {}, d + "/out.csv", d + "/out.csv", ""},
      {true, {}, "sub/out.csv", d + "/sub/out.csv", ""},
      {true, {}, d + "/missing/out.csv", "", "No folder " + d + "/missing."},
      {true, {}, d + "/sub/", "", d + "/sub/ is a folder; type a file name after it."},
      {true, {}, d + "/dump.sql", "", "dump.sql already exists. Save again to replace it."},
  };
  for (const Case& c : cases) {
    // No replace is passed here, so saving over dump.sql yields a notice and an empty path.
    TypedPath read = ReadTypedPath(PathQuestion{.save = c.save, .folder = d, .filters = c.filters}, c.typed);
    EXPECT_EQ(read.path, c.path) << c.typed;
    EXPECT_EQ(read.notice, c.notice) << c.typed;
  }
  // The same existing file typed again replaces it; another one asks again.
  TypedPath first = ReadTypedPath(PathQuestion{.save = true, .folder = d}, "dump.sql");
  // The name was typed relative to the folder, but what is remembered is the full path. The caller
  // must pass it into the next question for the second save to count as a confirmation.
  EXPECT_EQ(first.replace, d + "/dump.sql");
  // Typed in full this time, it still matches, because the resolved paths are compared and not the
  // text.
  EXPECT_EQ(ReadTypedPath(PathQuestion{.save = true, .folder = d, .replace = first.replace}, d + "/dump.sql").path,
            d + "/dump.sql");
  // DATA.CSV exists too, but the confirmation was for dump.sql and does not carry over.
  EXPECT_EQ(ReadTypedPath(PathQuestion{.save = true, .folder = d, .replace = first.replace}, d + "/DATA.CSV").path, "");
  // ~ is the home folder.
  EXPECT_EQ(ReadTypedPath(PathQuestion{.save = true, .folder = d}, "~/x.csv").path,
            (fs::path(getenv("HOME")) / "x.csv").lexically_normal().string());
}

TEST(AcceleratorLabel, WritesKeysAsThePageDoes) {
  // Modifiers come out in a fixed order, so Shift+CmdOrCtrl+F gives Ctrl+Shift+F; Return is
  // written Enter and a letter becomes a capital. In "CmdOrCtrl++" the last plus is the key
  // itself, not a separator, and must survive as "Ctrl++".
  const std::pair<const char*, const char*> cases[] = {
      {"CmdOrCtrl+Shift+N", "Ctrl+Shift+N"}, {"CmdOrCtrl+Alt+I", "Ctrl+Alt+I"}, {"CmdOrCtrl+Return", "Ctrl+Enter"},
      {"CmdOrCtrl+Shift+Return", "Ctrl+Shift+Enter"}, {"CmdOrCtrl+.", "Ctrl+."}, {"CmdOrCtrl+\\", "Ctrl+\\"},
      {"CmdOrCtrl+Shift+]", "Ctrl+Shift+]"}, {"CmdOrCtrl+q", "Ctrl+Q"}, {"CmdOrCtrl+1", "Ctrl+1"},
      {"Shift+CmdOrCtrl+F", "Ctrl+Shift+F"}, {"F11", "F11"}, {"CmdOrCtrl++", "Ctrl++"},
  };
  for (auto [accelerator, label] : cases) EXPECT_EQ(AcceleratorLabel(accelerator), label) << accelerator;
}

}  // namespace
}  // namespace brume::shell
