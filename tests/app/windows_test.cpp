// The window operations of EngineService and the window routines of start-up, on a recording
// application.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "app/program.h"
#include "paths/paths.h"
#include "services/services.h"
#include "shell/app.h"
#include "shell/windows.h"
#include "store/store.h"

namespace brume::apptest {
namespace {

using namespace std::chrono_literals;

// Records what the program asks of the windows.
class RecordingApp : public shell::App {
 public:
  shell::Bridge& GetBridge() override { return bridge_; }
  // Locked because the numbering test opens windows from eight threads at once.
  void OpenWindow(shell::WindowOptions options) override {
    std::lock_guard lock(mu);
    opened.push_back(std::move(options));
  }
  void ShowWindow(std::string_view name) override { Log("show " + std::string(name)); }
  void HideWindow(std::string_view name) override { Log("hide " + std::string(name)); }
  void FocusWindow(std::string_view name) override { Log("focus " + std::string(name)); }
  void SetBackground(shell::Rgba colour) override {
    std::lock_guard lock(mu);
    backgrounds.push_back(colour);
  }
  // No main loop runs here, so the function is dropped and false is returned; nothing handed to
  // Dispatch is ever executed.
  bool Dispatch(std::function<void()>) override { return false; }
  void OnStarted(std::function<void()>) override {}
  Result<void> Run() override { return {}; }
  void Quit() override {}

  void Log(std::string line) {
    std::lock_guard lock(mu);
    actions.push_back(std::move(line));
  }

  // Guards the three lists while they are being written. The tests read them without the lock,
  // after any threads have been joined.
  std::mutex mu;
  std::vector<shell::WindowOptions> opened;
  std::vector<std::string> actions;
  std::vector<shell::Rgba> backgrounds;

 private:
  shell::Bridge bridge_;
};

// The form style of escaping: a space becomes "+", letters, digits and "-_.~" stay, and other
// bytes become % with two uppercase hex digits. "é" is two bytes in UTF-8 and so gives two
// escapes.
TEST(Windows, QueryEscapeMatchesURLQueryComponents) {
  struct Case {
    std::string in, out;
  };
  for (const auto& c : std::vector<Case>{
           {"conn:abc123", "conn%3Aabc123"},
           {"docker:0123456789ab", "docker%3A0123456789ab"},
           {"a b&c=d/e?f#g", "a+b%26c%3Dd%2Fe%3Ff%23g"},
           {"-_.~AZaz09", "-_.~AZaz09"},
           {"é", "%C3%A9"},
           {"", ""},
       }) {
    EXPECT_EQ(shell::QueryEscape(c.in), c.out) << c.in;
  }
}

// Follows a request from the engine through its hook to SecondaryWindows, which numbers the
// window, builds its address and hands the options to the recording application.
TEST(Windows, SecondaryWindowsAreNumberedAndAddressed) {
  RecordingApp app;
  services::EngineService engine;
  engine.app_ = &app;
  // app_ is already set at this point, so it is the empty hook alone that makes the call do
  // nothing.
  engine.NewWindow("conn:abc");  // before start-up sets the hook: nothing happens
  EXPECT_TRUE(app.opened.empty());

  shell::SecondaryWindows secondary(&app);
  engine.on_new_window_ = [&](const std::string& key) { secondary.Open(key); };
  engine.NewWindow("conn:0a1b2c3d4e5f");
  engine.NewWindow("");
  ASSERT_EQ(app.opened.size(), 2u);
  EXPECT_EQ(app.opened[0].name, "window-1");
  EXPECT_EQ(app.opened[0].url, "/?window=secondary&workspace=conn%3A0a1b2c3d4e5f");
  EXPECT_EQ(app.opened[1].name, "window-2");
  // An empty key leaves out the workspace parameter altogether instead of sending an empty one.
  EXPECT_EQ(app.opened[1].url, "/?window=secondary");
  for (const auto& w : app.opened) {
    EXPECT_EQ(w.title, "Brume");
    EXPECT_EQ(w.width, 1360);
    EXPECT_EQ(w.height, 860);
    EXPECT_EQ(w.min_width, 980);
    EXPECT_EQ(w.min_height, 620);
    EXPECT_EQ(w.background, (shell::Rgba{17, 18, 20, 255}));
    EXPECT_FALSE(w.on_closing);  // secondary windows close normally
  }

  // Concurrent requests get distinct numbers.
  std::vector<std::thread> threads;
  // Two windows exist already, so eight more must give ten different names ending at window-10. A
  // number handed out twice would leave the set smaller than ten.
  for (int i = 0; i < 8; ++i) threads.emplace_back([&] { engine.NewWindow("home"); });
  for (auto& t : threads) t.join();
  std::set<std::string> names;
  for (const auto& w : app.opened) names.insert(w.name);
  EXPECT_EQ(names.size(), 10u);
  EXPECT_TRUE(names.contains("window-10"));
}

// The closing handler returns true to cancel the close and hides the window through the
// application it was made with. The recorded action shows that nothing else was asked for.
TEST(Windows, ClosingTheMainWindowOnlyHidesIt) {
  RecordingApp app;
  shell::WindowOptions main = shell::MainWindowOptions(&app);
  EXPECT_EQ(main.name, "main");
  EXPECT_EQ(main.url, "/");
  EXPECT_EQ(main.title, "Brume");
  EXPECT_EQ(main.width, 1360);
  EXPECT_EQ(main.height, 860);
  EXPECT_EQ(main.min_width, 980);
  EXPECT_EQ(main.min_height, 620);
  EXPECT_EQ(main.background, (shell::Rgba{17, 18, 20, 255}));
  ASSERT_TRUE(main.on_closing);
  EXPECT_TRUE(main.on_closing());  // the closing is cancelled
  EXPECT_EQ(app.actions, std::vector<std::string>{"hide main"});
}

// The match is exact: "Light" and the empty string paint dark like any other value. The call made
// before app_ is set leaves no record, so six calls give five colours.
TEST(Windows, SetWindowThemePaintsWhiteOnlyForLight) {
  RecordingApp app;
  services::EngineService engine;
  engine.SetWindowTheme("light");  // no application yet: nothing to paint
  engine.app_ = &app;
  for (std::string theme : {"light", "dark", "system", "", "Light"}) engine.SetWindowTheme(theme);
  shell::Rgba white{255, 255, 255, 255}, dark{17, 18, 20, 255};
  EXPECT_EQ(app.backgrounds, (std::vector<shell::Rgba>{white, dark, dark, dark, dark}));
}

// Runs EngineService on a real store in a temporary data root, with xdg-open replaced by a script.
// What the engine asks the desktop to open can then be read back from a file.
class RevealTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = root_.Path() / "home";
    // Must come before the store is opened below, since paths::MetadataDB() has to point into the
    // temporary root.
    setenv("BRUME_HOME", home_.c_str(), 1);
    setenv("BRUME_KEYCHAIN", "off", 1);
    // A stand-in opener on PATH that records its arguments.
    bin_ = root_.Path() / "bin";
    std::filesystem::create_directories(bin_);
    record_ = root_.Path() / "opened.txt";
    // Writes each argument followed by "|", then a newline, always appending. One call with /x
    // leaves "/x|\n", so an extra argument or a second call would show up in the comparison.
    std::ofstream(bin_ / "xdg-open") << "#!/bin/sh\nprintf '%s|' \"$@\" >> '" << record_.string() << "'\necho >> '"
                                     << record_.string() << "'\n";
    // The temporary stream above is closed at the end of its statement, so the script is complete
    // here. It needs the execute bit to be found through PATH.
    chmod((bin_ / "xdg-open").c_str(), 0755);
    old_path_ = getenv("PATH") ? getenv("PATH") : "";
    // The script's folder goes first, so it is found before an installed xdg-open; the rest of
    // PATH stays because the script and other programs still need it.
    setenv("PATH", (bin_.string() + ":" + old_path_).c_str(), 1);

    auto opened = store::Store::Open(paths::MetadataDB());
    ASSERT_TRUE(opened) << opened.error().Message();
    store_ = *opened;
    // A plain pointer: store_ keeps the store alive for as long as the engine uses it.
    engine_.store_ = store_.get();
  }
  void TearDown() override {
    // TearDown also runs when SetUp stopped at a failed open, and store_ is null then. The old
    // PATH was saved before that point, so restoring it is right in both cases.
    if (store_) (void)store_->Close();
    setenv("PATH", old_path_.c_str(), 1);
    unsetenv("BRUME_HOME");
  }

  // The opener is a separate process and may write after RevealInFinder has returned, so this
  // looks every 10 ms for about 30 seconds. The script writes the newline last, so a text ending
  // in one is complete; running out of time gives an empty string.
  std::string Recorded() {
    for (int i = 0; i < 3000; ++i) {
      std::ifstream in(record_);
      std::string text((std::istreambuf_iterator<char>(in)), {});
      if (!text.empty() && text.back() == '\n') return text;
      std::this_thread::sleep_for(10ms);
    }
    return "";
  }

  // Declared first and therefore destroyed last, after the store whose files lie in it.
  TempRoot root_;
  std::filesystem::path home_, bin_, record_;
  std::string old_path_;
  std::shared_ptr<store::Store> store_;
  services::EngineService engine_;
};

TEST_F(RevealTest, OpensTheFolderOfAStoredInstance) {
  store::Instance inst;
  inst.name = "cache";
  inst.engine = "redis";
  inst.version = "7.0";
  inst.port = 6390;
  auto saved = store_->SaveInstance(Context::Background(), inst);
  ASSERT_TRUE(saved) << saved.error().Message();
  ASSERT_TRUE(engine_.RevealInFinder(saved->id));
  // Comparing the whole text proves a single call with a single argument, the instance's folder.
  EXPECT_EQ(Recorded(), paths::Instance(saved->id) + "|\n");
  EXPECT_TRUE(paths::Instance(saved->id).starts_with(paths::Root() + "/instances/"));
}

// Covers two groups of ids: four that are stored but are not plain folder names, and others that
// were never stored, among them a well-formed one and the empty string.
TEST_F(RevealTest, OpensNothingForAnUnknownOrEscapingId) {
  // Stored rows whose ids would lead outside the instances folder (a damaged or foreign
  // database) are refused as firmly as ids that are not stored at all.
  for (std::string id : {"..", "../escape", "a/b", "/etc"}) {
    store::Instance inst;
    inst.id = id;
    inst.name = "odd";
    inst.engine = "redis";
    ASSERT_TRUE(store_->SaveInstance(Context::Background(), inst));
  }
  for (std::string id : {"0123456789ab", "", "..", "../..", "../escape", "a/b", "/etc", "a/../../b"}) {
    auto result = engine_.RevealInFinder(id);
    EXPECT_FALSE(result) << "id " << id;
  }
  // A stored instance after them is the first thing the opener is given.
  store::Instance inst;
  inst.name = "cache";
  inst.engine = "redis";
  auto saved = store_->SaveInstance(Context::Background(), inst);
  ASSERT_TRUE(saved) << saved.error().Message();
  ASSERT_TRUE(engine_.RevealInFinder(saved->id));
  // The script appends, so if an earlier id had reached the opener, its path would stand in front
  // of this one and the comparison would fail.
  EXPECT_EQ(Recorded(), paths::Instance(saved->id) + "|\n");
}

}  // namespace
}  // namespace brume::apptest
