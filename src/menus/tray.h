// The status-bar menu: every local instance with its status dot, start and stop, opening an
// instance in the main window, its Laravel settings, and the window and quit items. Rebuilt
// from the supervisor's list after each change, at most once per 120 ms.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/emitter.h"
#include "base/error.h"
#include "engines/manager.h"
#include "shell/menu.h"

namespace brume::menus {

using shell::ItemKind;
using shell::Menu;
using shell::MenuItem;
using shell::Separator;
using shell::Submenu;

// What the tray asks of the instance supervisor (engines::Manager in the program).
class Supervisor {
 public:
  virtual ~Supervisor() = default;
  virtual Result<std::vector<engines::InstanceView>> List(const Context& ctx) = 0;
  // A failure the supervisor already shows (the instance's error status) is not returned again.
  virtual Result<void> Start(const std::string& id) = 0;
  virtual Result<void> Stop(const std::string& id) = 0;
  virtual Result<std::string> LaravelEnv(const Context& ctx, const std::string& id) = 0;
};

// The shell's side: showing the main window, the clipboard, quitting, and drawing the menu.
struct TrayShell {
  std::function<void()> show_window;
  std::function<void(std::string_view)> set_clipboard;
  std::function<void()> quit;
  // Replaces the status item's menu and tooltip; called on the rebuilding task.
  std::function<void(Menu menu, std::string tooltip)> redraw;
  // Tells the person why a start or stop from the menu failed ("Start failed: …"); the
  // window may be hidden, so nothing else would.
  std::function<void(const std::string& id, std::string message)> report;
};

inline constexpr auto kTrayDebounce = std::chrono::milliseconds(120);

// Waits out the debounce on the rebuilding task; tests pass one they drive themselves.
using DebounceWait = std::function<void(std::chrono::milliseconds)>;

class TrayController : public std::enable_shared_from_this<TrayController> {
 public:
  // Without wait, the rebuilding task sleeps.
  TrayController(Emitter& events, Supervisor& supervisor, TrayShell shell, DebounceWait wait = {});

  // Schedules one rebuild kTrayDebounce from now unless one is already due. Any task may call it.
  void Refresh();
  // Rebuilds now: the menu and tooltip from the supervisor's current list.
  void Build();

  // The status dots, by status.
  const std::map<std::string, std::string>& Dots() const { return dots_; }

 private:
  Menu Contents(const std::vector<engines::InstanceView>& list, int* running);
  // Starts or stops one instance on a task of its own, reporting a failure.
  void Act(const std::string& id, bool start);

  Emitter& events_;
  Supervisor& supervisor_;
  TrayShell shell_;
  DebounceWait wait_;
  std::map<std::string, std::string> dots_;

  std::mutex mu_;
  // Guarded by mu_:
  bool pending_ = false;
};

// "16.4.1" → "16.4"; versions of one or two parts stay as they are.
std::string ShortVersion(std::string_view version);
// The 22 × 22 status dot of that colour as a PNG declared at 144 dpi; alpha is not used.
std::string DotPNG(uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha);
// The PNG with a pHYs chunk after IHDR declaring dpi; files of 32 bytes or less unchanged.
std::string WithDPI(std::string png, int dpi);

// The supervisor of the program behind the tray's interface.
std::unique_ptr<Supervisor> ManagerSupervisor(std::shared_ptr<engines::Manager> manager);

}  // namespace brume::menus
