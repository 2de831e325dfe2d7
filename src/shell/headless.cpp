// The application without a display: no windows, the interface and the bridge over HTTP.
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <vector>

#include "shell/http_server.h"
#include "shell/variants.h"

namespace brume::shell {
namespace {

class HeadlessApp : public App {
 public:
  HeadlessApp(AppOptions options, std::unique_ptr<SingleInstance> instance)
      : options_(std::move(options)), instance_(std::move(instance)), server_(bridge_) {}

  Bridge& bridge() override { return bridge_; }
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
    BRUME_CHECK(server_.Start(options_.listen));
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
