// A desktop window on a virtual X display: the embedded interface loads from brume://app/,
// its calls reach the bridge through the WebKit message handler, and the answers reach the
// page again (it makes its next call only once the first ones are answered).
#include <gtest/gtest.h>
#include <cstdlib>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "assets.h"
#include "base/random.h"
#include "shell/app.h"
#include "shell/bind.h"
#include "shell/desktop_module.h"
#include "shell/windows.h"
#include "support/wait.h"

extern char** environ;

namespace brume::shell {
namespace {

using namespace std::chrono_literals;

// Xvfb on a display number of its own choosing.
class VirtualDisplay {
 public:
  VirtualDisplay() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    // Nothing of the test's output is held open: ctest waits for it to close.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {"Xvfb", "-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp", nullptr};
    if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string text;
    pollfd p{fds[0], POLLIN, 0};
    char buf[32];
    while (text.find('\n') == std::string::npos && poll(&p, 1, 20000) == 1) {
      ssize_t n = read(fds[0], buf, sizeof(buf));
      if (n <= 0) break;
      text.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    if (text.find('\n') != std::string::npos) name_ = ":" + text.substr(0, text.find('\n'));
  }
  ~VirtualDisplay() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& Name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

// GTK connects to one display for the life of the process, so every test shares one.
::testing::AssertionResult StartDesktop() {
  // Outlives GTK's connection; ended when the process exits, so no Xvfb is left behind.
  static VirtualDisplay* display = [] {
    static VirtualDisplay* made = new VirtualDisplay();
    std::atexit([] { delete made; });
    return made;
  }();
  if (display->Name().empty()) return ::testing::AssertionFailure() << "Xvfb did not start (Debian package xvfb)";
  setenv("DISPLAY", display->Name().c_str(), 1);
  unsetenv("WAYLAND_DISPLAY");
  UseDesktop(brume_desktop_module());  // the module's code, linked into this test
  if (!OpenDisplay()) return ::testing::AssertionFailure() << "GTK cannot open " << display->Name();
  return ::testing::AssertionSuccess();
}

TEST(Desktop, TheInterfaceCallsTheBridgeAndGetsItsAnswers) {
  if (!assets::Find("/index.html")) GTEST_SKIP() << "no interface embedded (built without frontend/)";
  ASSERT_TRUE(StartDesktop());

  auto root = std::filesystem::temp_directory_path() / ("brume-desktop-" + NewID());
  auto created = NewApp(AppOptions{.data_root = root, .headless = false});
  ASSERT_TRUE(created) << created.error().Message();
  std::unique_ptr<App> app = std::move(*created);

  std::mutex mu;
  std::set<std::string> called;  // guarded by mu
  std::atomic<bool> booted{false};
  std::string theme;  // guarded by mu
  std::atomic<int> loads{0};
  auto record = [&](std::string name) {
    if (name == "ListInstances") loads++;
    std::lock_guard lock(mu);
    called.insert(std::move(name));
  };
  // What the interface loads first, all empty; the container list comes only after them.
  for (auto [service, method] :
       std::vector<std::pair<std::string, std::string>>{{"EngineService", "ListInstances"},
                                                        {"EngineService", "ListEngines"},
                                                        {"ConnectionService", "ListConnections"},
                                                        {"ConnectionService", "ListFolders"},
                                                        {"ClientService", "ListSavedQueries"}}) {
    app->GetBridge().Register(service, method, [&record, m = method](const Context&, const Json&) -> Result<Json> {
      record(m);
      return Json::array();
    });
  }
  Bind(app->GetBridge(), "ConnectionService", "ListDockerContainers", [&] {
    record("ListDockerContainers");
    booted = true;
    return Json{{"available", false}, {"runtime", ""}, {"containers", nullptr}};
  });
  Bind(app->GetBridge(), "EngineService", "SetWindowTheme", [&](std::string t) {
    std::lock_guard lock(mu);
    theme = t;
  });

  app->OpenWindow(MainWindowOptions(app.get()));

  // On the GTK thread: the main window, its view, and whether it is shown.
  struct Seen {
    bool closed_hidden = false;  // closing hid it instead of destroying it
    bool shown_again = false;
    GdkRGBA background{};
  };
  Seen seen;
  auto main_window = []() -> GtkWidget* {
    GtkWidget* found = nullptr;
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l != nullptr; l = l->next) {
      const char* title = gtk_window_get_title(GTK_WINDOW(l->data));
      if (title != nullptr && std::string_view(title) == "Brume") found = GTK_WIDGET(l->data);
    }
    g_list_free(all);
    return found;
  };
  // Runs fn on the GTK thread and waits until it ran.
  auto on_gtk = [&](std::function<void()> fn) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    app->Dispatch([fn = std::move(fn), done] {
      fn();
      *done = true;
    });
    return testing::WaitUntil([&] { return done->load(); });
  };
  // Polls on the GTK thread until check holds there (closing and showing go through events).
  auto until_gtk = [&](std::function<bool()> check) {
    return testing::WaitUntil([&] {
      bool held = false;
      return on_gtk([&] { held = check(); }) && held;
    });
  };
  std::thread watcher([&] {
    // WebKit's first page takes tens of seconds on two busy cores.
    testing::WaitUntil([&] { return booted.load(); }, std::chrono::minutes(2));
    if (booted) {
      on_gtk([&] { gtk_window_close(GTK_WINDOW(main_window())); });
      until_gtk([&] { return main_window() == nullptr || !gtk_widget_get_visible(main_window()); });
      on_gtk([&] { seen.closed_hidden = main_window() != nullptr && !gtk_widget_get_visible(main_window()); });
      app->ShowWindow("main");
      app->FocusWindow("main");
      app->SetBackground(kLightBackground);
      until_gtk([&] { return main_window() != nullptr && gtk_widget_get_visible(main_window()); });
      on_gtk([&] {
        GtkWidget* w = main_window();
        seen.shown_again = w != nullptr && gtk_widget_get_visible(w);
        if (w != nullptr) {
          // The view sits in a box below the window's menu bar.
          GtkWidget* child = gtk_bin_get_child(GTK_BIN(w));
          if (GTK_IS_CONTAINER(child) && !WEBKIT_IS_WEB_VIEW(child)) {
            GList* children = gtk_container_get_children(GTK_CONTAINER(child));
            for (GList* c = children; c != nullptr; c = c->next) {
              if (WEBKIT_IS_WEB_VIEW(c->data)) child = GTK_WIDGET(c->data);
            }
            g_list_free(children);
          }
          webkit_web_view_get_background_color(WEBKIT_WEB_VIEW(child), &seen.background);
        }
      });
    }
    app->Quit();
  });
  auto ran = app->Run();
  watcher.join();
  ASSERT_TRUE(ran) << ran.error().Message();

  std::lock_guard lock(mu);
  EXPECT_TRUE(booted) << "the page never got past its first calls";
  EXPECT_TRUE(called.contains("ListInstances"));
  EXPECT_TRUE(called.contains("ListConnections"));
  EXPECT_EQ(theme, "dark");  // the interface's default theme, told to the window
  EXPECT_TRUE(seen.closed_hidden);
  EXPECT_TRUE(seen.shown_again);
  EXPECT_EQ(seen.background.red, 1.0);
  EXPECT_EQ(seen.background.blue, 1.0);
  // Hiding and showing kept the page: it did not load again.
  EXPECT_EQ(loads.load(), 1);
  app.reset();
  std::filesystem::remove_all(root);
}

// Work sent from another thread runs on the GTK thread or not at all. Before the loop starts
// and after it ends no loop owns the main context; a sender that took the context over ran
// GTK calls on its own thread, beside the GTK thread creating or destroying the windows.
TEST(Desktop, WorkFromAnotherThreadNeverRunsOnIt) {
  ASSERT_TRUE(StartDesktop());
  const std::thread::id gtk_thread = std::this_thread::get_id();
  std::unique_ptr<App> app;
  std::mutex mu;
  std::map<std::string, std::thread::id> ran_on;  // guarded by mu
  auto send_from_another_thread = [&](std::string when) {
    std::thread([&, when] {
      app->Dispatch([&, when] {
        std::lock_guard lock(mu);
        ran_on[when] = std::this_thread::get_id();
      });
    }).join();
  };

  auto root = std::filesystem::temp_directory_path() / ("brume-desktop-" + NewID());
  auto created = NewApp(AppOptions{
      .data_root = root,
      .on_shutdown = [&] { send_from_another_thread("after the loop"); },
      .headless = false,
  });
  ASSERT_TRUE(created) << created.error().Message();
  app = std::move(*created);
  send_from_another_thread("before the loop");
  app->OnStarted([&] { app->Quit(); });
  auto ran = app->Run();
  ASSERT_TRUE(ran) << ran.error().Message();

  std::lock_guard lock(mu);
  ASSERT_TRUE(ran_on.contains("before the loop")) << "work sent before the loop never ran";
  for (const auto& [when, thread] : ran_on) EXPECT_EQ(thread, gtk_thread) << "work sent " << when;
  app.reset();
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace brume::shell
