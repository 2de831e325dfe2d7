// A desktop window on a virtual X display: the embedded interface loads from brume://app/,
// its calls reach the bridge through the WebKit message handler, and the answers reach the
// page again (it makes its next call only once the first ones are answered).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "assets.h"
#include "base/random.h"
#include "shell/app.h"
#include "shell/bind.h"
#include "shell/windows.h"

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
  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

TEST(Desktop, TheInterfaceCallsTheBridgeAndGetsItsAnswers) {
  if (!assets::Find("/index.html")) GTEST_SKIP() << "no interface embedded (built without frontend/)";
  VirtualDisplay display;
  ASSERT_FALSE(display.name().empty()) << "Xvfb did not start (Debian package xvfb)";
  setenv("DISPLAY", display.name().c_str(), 1);
  unsetenv("WAYLAND_DISPLAY");
  ASSERT_TRUE(OpenDisplay());

  auto root = std::filesystem::temp_directory_path() / ("brume-desktop-" + NewID());
  auto created = NewApp(AppOptions{.data_root = root, .headless = false});
  ASSERT_TRUE(created) << created.error().message();
  std::unique_ptr<App> app = std::move(*created);

  std::mutex mu;
  std::set<std::string> called;  // guarded by mu
  std::atomic<bool> booted{false};
  std::string theme;  // guarded by mu
  auto record = [&](std::string name) {
    std::lock_guard lock(mu);
    called.insert(std::move(name));
  };
  // What the interface loads first, all empty; the container list comes only after them.
  for (auto [service, method] : std::vector<std::pair<std::string, std::string>>{
           {"EngineService", "ListInstances"},
           {"EngineService", "ListEngines"},
           {"ConnectionService", "ListConnections"},
           {"ConnectionService", "ListFolders"},
           {"ClientService", "ListSavedQueries"}}) {
    app->bridge().Register(service, method, [&record, m = method](const Context&, const Json&) -> Result<Json> {
      record(m);
      return Json::array();
    });
  }
  Bind(app->bridge(), "ConnectionService", "ListDockerContainers", [&] {
    record("ListDockerContainers");
    booted = true;
    return Json{{"available", false}, {"runtime", ""}, {"containers", nullptr}};
  });
  Bind(app->bridge(), "EngineService", "SetWindowTheme", [&](std::string t) {
    std::lock_guard lock(mu);
    theme = t;
  });

  app->OpenWindow(MainWindowOptions(app.get()));
  std::thread watcher([&] {
    for (int i = 0; i < 600 && !booted; ++i) std::this_thread::sleep_for(50ms);
    app->Quit();
  });
  auto ran = app->Run();
  watcher.join();
  ASSERT_TRUE(ran) << ran.error().message();

  std::lock_guard lock(mu);
  EXPECT_TRUE(booted) << "the page never got past its first calls";
  EXPECT_TRUE(called.contains("ListInstances"));
  EXPECT_TRUE(called.contains("ListConnections"));
  EXPECT_EQ(theme, "dark");  // the interface's default theme, told to the window
  app.reset();
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace brume::shell
