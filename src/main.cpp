// Brume: start-up, the event loop and the once-only shutdown.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "auth/authenticator.h"
#include "base/context.h"
#include "db/session_manager.h"
#include "engines/logs.h"
#include "engines/manager.h"
#include "menus/app_menu.h"
#include "menus/tray.h"
#include "paths/paths.h"
#include "services/registry.h"
#include "services/services.h"
#include "shell/app.h"
#include "shell/desktop_module.h"
#include "shell/dialogs.h"
#include "shell/page_password.h"
#include "shell/signals.h"
#include "shell/windows.h"
#include "store/store.h"

namespace brume {
namespace {

// A start-up failure: the local date and time and the message on stderr, then exit status 1.
[[noreturn]] void Fatal(std::string_view message) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof(stamp), "%Y/%m/%d %H:%M:%S", &local);
  std::fprintf(stderr, "%s %.*s\n", stamp, static_cast<int>(message.size()), message.data());
  std::exit(1);
}

// Now minus the given number of calendar days, in local time.
std::chrono::system_clock::time_point DaysAgo(int days) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  local.tm_mday -= days;
  local.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&local));
}

bool EnvIs(const char* name, std::string_view value) {
  const char* v = std::getenv(name);
  return v != nullptr && value == v;
}

// The password prompt: a native dialog on a display; headless, the page that made the call
// asks for it (*page_app is set once the application exists, before any call arrives).
auth::PasswordAsker NewPasswordAsker(bool headless, shell::App* const* page_app) {
  const shell::DesktopModule* desktop = headless ? nullptr : shell::LoadedDesktop();
  if (desktop != nullptr) return desktop->ask_password;
  if (!headless) return nullptr;
  return [page_app](const Context& ctx, const auth::PasswordPrompt& prompt) -> Result<std::string> {
    if (*page_app == nullptr) return Fail(auth::kErrUnavailable);
    return shell::AskPasswordInPage((*page_app)->GetBridge(), ctx, prompt);
  };
}

// The tray item's controller; headless there is no tray, so it is never built.
std::shared_ptr<menus::TrayController> NewTray(shell::App& app, menus::Supervisor& tray_supervisor, bool headless,
                                               std::function<void()> show_window) {
  std::string tray_icon = headless ? std::string() : menus::DotPNG(230, 232, 236, 255);
  return std::make_shared<menus::TrayController>(
      app, tray_supervisor,
      menus::TrayShell{
          .show_window = std::move(show_window),
          .set_clipboard = [&app](std::string_view text) { app.SetClipboardText(text); },
          .quit = [&app] { app.Quit(); },
          .redraw = [&app, icon = std::move(tray_icon)](
                        shell::Menu menu,
                        std::string tooltip) { app.SetStatusItem(icon, std::move(menu), std::move(tooltip)); },
          // Where the manager writes its own start failures: the instance's log.
          .report = [](const std::string& id,
                       const std::string& message) { engines::AppendSys(paths::InstanceLog(id), message); }});
}

int Main() {
  // The metadata store first: if it cannot be opened, nothing else has started.
  auto opened = store::Store::Open(paths::MetadataDB());
  if (!opened) Fatal(fmt::format("open metadata store: {}", opened.error().Message()));
  std::shared_ptr<store::Store> metadata = *opened;

  // Open database sessions.
  db::Manager sessions;

  // The instance supervisor; a server about to stop takes its session with it.
  std::shared_ptr<engines::Manager> supervisor = engines::NewManager(metadata.get(), nullptr);
  supervisor->SetBeforeDisconnect([&sessions](const std::string& id) { sessions.Close("instance:" + id); });

  // Forget change-log entries older than 90 days; a failure changes nothing that matters.
  (void)metadata->PruneChanges(Context::Background(), DaysAgo(90));

  // The services. The password prompt is a native dialog on a display; headless, the
  // page that made the call asks for it (the application exists before any call arrives).
  bool headless = EnvIs("BRUME_HEADLESS", "1") || !shell::OpenDisplay();
  shell::App* page_app = nullptr;
  auth::System authenticator(auth::SystemOptions{.ask = NewPasswordAsker(headless, &page_app)});
  services::EngineService engine{.engines_ = supervisor.get(), .store_ = metadata.get(), .auth_ = &authenticator};
  services::ConnectionService connection{.store_ = metadata.get(), .sessions_ = &sessions, .auth_ = &authenticator};
  services::ClientService client{
      .store_ = metadata.get(), .engines_ = supervisor.get(), .sessions_ = &sessions, .auth_ = &authenticator};

  // The once-only shutdown; a second caller waits until the first has finished.
  std::once_flag shutdown_once;
  auto shutdown = [&] {
    std::call_once(shutdown_once, [&] {
      supervisor->Quiet();
      sessions.CloseAll();
      supervisor->Shutdown(std::chrono::seconds(45));
      client.WaitBackground();  // history entries still being written
    });
  };

  // The application. A later launch asks this one to show its main window; until that
  // window exists there is nothing to show, so the request does nothing.
  std::mutex show_mu;
  std::function<void()> show_main;  // guarded by show_mu
  const char* listen = std::getenv("BRUME_LISTEN");
  auto created = shell::NewApp(shell::AppOptions{
      .name = "Brume",
      .description = "Local database manager and client",
      .data_root = paths::Root(),
      .single_instance_id = "dev.brume.app",
      .on_second_instance =
          [&] {
            std::lock_guard lock(show_mu);
            if (show_main) show_main();
          },
      .on_shutdown = shutdown,
      .headless = headless,
      .listen = listen != nullptr ? listen : "",
  });
  if (!created) Fatal(created.error().Message());
  if (*created == nullptr) {
    (void)metadata->Close();  // exiting: nothing was written
    return 0;                 // another instance runs and was asked to show itself
  }
  std::unique_ptr<shell::App> app = std::move(*created);
  page_app = app.get();
  services::BindAll(app->GetBridge(), {.engine = &engine, .connection = &connection, .client = &client});

  // The services reach the application; the supervisor's events go to every window.
  engine.app_ = app.get();
  connection.app_ = app.get();
  client.app_ = app.get();
  client.events_ = app.get();
  std::unique_ptr<shell::Dialogs> dialogs = shell::NewNativeDialogs(app.get());
  client.dialogs_ = dialogs.get();
  connection.dialogs_ = dialogs.get();
  supervisor->SetEmitter(app.get());

  // Further windows, opened at the page's request (on a workspace when it names one).
  shell::SecondaryWindows secondary(app.get());
  engine.on_new_window_ = [&secondary](const std::string& workspace) { secondary.Open(workspace); };

  // The main window; closing it only hides it.
  app->OpenWindow(shell::MainWindowOptions(app.get()));

  // Showing the main window again, for a later launch and the tray.
  {
    std::lock_guard lock(show_mu);
    show_main = [&app] {
      app->ShowWindow("main");
      app->FocusWindow("main");
    };
  }

  // The application menu.
  app->SetApplicationMenu(menus::BuildAppMenu(*app, [&app] { app->HideFocusedWindow(); }));

  // The tray item, rebuilt after every change of an instance.
  std::unique_ptr<menus::Supervisor> tray_supervisor = menus::ManagerSupervisor(supervisor);
  auto tray = NewTray(*app, *tray_supervisor, headless, [&show_mu, &show_main] {
    std::lock_guard lock(show_mu);
    if (show_main) show_main();
  });
  if (!headless) {
    tray->Build();
    supervisor->SetOnChange([tray] { tray->Refresh(); });
  }

  // Once the loop runs: re-attach running servers and start autostart instances.
  std::jthread load_task;
  app->OnStarted([&] {
    load_task = std::jthread([&] {
      supervisor->Load(Context::Background());
      if (!headless) tray->Refresh();
    });
  });

  // The first SIGINT or SIGTERM quits.
  shell::SignalWatcher signals([&app] { app->Quit(); });

  // The event loop, then the shutdown (a no-op when the loop's end already ran it).
  auto ran = app->Run();
  shutdown();
  {
    std::lock_guard lock(show_mu);
    show_main = nullptr;
  }
  if (load_task.joinable()) load_task.join();
  if (!ran) Fatal(ran.error().Message());
  (void)metadata->Close();  // exiting: every write has been answered already
  return 0;
}

}  // namespace
}  // namespace brume

int main() { return brume::Main(); }
