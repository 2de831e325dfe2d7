// The application without a display: no windows, the interface and the bridge over HTTP.
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "base/files.h"
#include "shell/http_server.h"
#include "shell/variants.h"

namespace brume::shell {
namespace {

constexpr const char* kAddressFile = "headless-address";

// The port this data root was served on last time; 0 when unknown.
uint16_t RememberedPort(const std::filesystem::path& root) {
  auto text = ReadFileBytes((root / kAddressFile).string());
  if (!text) return 0;
  std::string_view s(*text);
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.remove_suffix(1);
  if (!s.starts_with("127.0.0.1:")) return 0;
  s.remove_prefix(10);
  unsigned port = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), port);
  if (ec != std::errc() || end != s.data() + s.size() || port == 0 || port > 65535) return 0;
  return static_cast<uint16_t>(port);
}

// The page keeps its workspace, tabs, unsaved text and theme in storage that belongs to its
// origin, so without an address given the data root is served where it was last time.
Result<void> StartRemembered(HttpServer& server, const std::filesystem::path& root) {
  const uint16_t remembered = RememberedPort(root);
  const uint16_t wanted = remembered != 0 ? remembered : kDefaultPort;
  const std::string wanted_address = fmt::format("127.0.0.1:{}", wanted);
  auto started = server.Start(wanted_address);
  if (!started) {
    BRUME_CHECK(server.Start("127.0.0.1:0"));
    std::fprintf(stderr,
                 "Brume: serving on 127.0.0.1:%u, not on %s, %s (%s); the page's workspace, tabs and unsaved "
                 "text stay with that address\n",
                 server.Port(), wanted_address.c_str(),
                 remembered != 0 ? "the address this data root used last time" : "the default address",
                 started.error().Message().c_str());
  }
  if (server.Port() != remembered) {
    // Without the record the next start only loses the address again; serving goes on.
    (void)WriteFileReplacing((root / kAddressFile).string(), fmt::format("127.0.0.1:{}\n", server.Port()), 0600);
  }
  return {};
}

class HeadlessApp : public App {
 public:
  HeadlessApp(AppOptions options, std::unique_ptr<SingleInstance> instance)
      : options_(std::move(options)), instance_(std::move(instance)), server_(bridge_) {}

  Bridge& GetBridge() override { return bridge_; }
  // Pages open their own windows here (a browser tab each); there is nothing to show.
  void OpenWindow(WindowOptions) override {}
  void ShowWindow(std::string_view) override {}
  void HideWindow(std::string_view) override {}
  void FocusWindow(std::string_view) override {}
  void SetBackground(Rgba) override {}
  bool Dispatch(std::function<void()>) override { return false; }

  void OnStarted(std::function<void()> fn) override {
    std::lock_guard lock(mu_);
    started_.push_back(std::move(fn));
  }

  Result<void> Run() override {
    if (options_.listen.empty() && !options_.data_root.empty()) {
      BRUME_CHECK(StartRemembered(server_, options_.data_root));
    } else {
      BRUME_CHECK(server_.Start(options_.listen));
    }
    std::printf("%s\n", server_.Url().c_str());
    std::fflush(stdout);
    std::vector<std::function<void()>> started;
    {
      std::lock_guard lock(mu_);
      started.swap(started_);
    }
    for (auto& fn : started) fn();
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return quit_; });
    }
    server_.Stop();
    if (options_.on_shutdown) options_.on_shutdown();
    bridge_.Close();
    return {};
  }

  void Quit() override {
    {
      std::lock_guard lock(mu_);
      quit_ = true;
    }
    cv_.notify_all();
  }

 private:
  AppOptions options_;
  std::unique_ptr<SingleInstance> instance_;
  Bridge bridge_;
  HttpServer server_;

  std::mutex mu_;
  std::condition_variable cv_;
  // Guarded by mu_:
  std::vector<std::function<void()>> started_;
  bool quit_ = false;
};

}  // namespace

std::unique_ptr<App> NewHeadlessApp(AppOptions options, std::unique_ptr<SingleInstance> instance) {
  return std::make_unique<HeadlessApp>(std::move(options), std::move(instance));
}

}  // namespace brume::shell
