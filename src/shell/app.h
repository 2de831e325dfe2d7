// The application on the window shell: windows over the embedded interface, the bridge to
// the bound methods, events, the event loop and a single running instance per data root.
// Desktop windows use GTK and WebKitGTK; without a display the same interface and bridge are
// served over loopback HTTP (headless.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/emitter.h"
#include "base/error.h"
#include "shell/bridge.h"
#include "shell/menu.h"

namespace brume::shell {

struct Rgba {
  uint8_t r = 0, g = 0, b = 0, a = 255;
  bool operator==(const Rgba&) const = default;
};

inline constexpr Rgba kDarkBackground{17, 18, 20, 255};
inline constexpr Rgba kLightBackground{255, 255, 255, 255};

struct WindowOptions {
  std::string name;
  std::string title = "Brume";
  std::string url = "/";  // a path of the embedded interface, with its query
  int width = 1360;
  int height = 860;
  int min_width = 980;
  int min_height = 620;
  Rgba background = kDarkBackground;
  // Asked when the user closes the window; true cancels the closing.
  std::function<bool()> on_closing;
};

struct AppOptions {
  std::string name = "Brume";
  std::string description;
  // Where the single-instance socket and the web view's storage live.
  std::filesystem::path data_root;
  // Names the single-instance socket; a later launch with the same root and id hands over.
  std::string single_instance_id;
  // Run in the first instance, on a shell thread, when a later launch hands over.
  std::function<void()> on_second_instance;
  // Run once when the event loop has ended, before Run returns.
  std::function<void()> on_shutdown;
  // The headless variant: no display, or BRUME_HEADLESS=1.
  bool headless = false;
  // Headless address ("127.0.0.1:<port>"); empty for the default port.
  std::string listen;
};

class App : public Emitter {
 public:
  ~App() override = default;

  virtual Bridge& GetBridge() = 0;
  bool Emit(std::string_view event, const Json& payload) override { return GetBridge().Emit(event, payload); }

  // Creates a window; it is shown and focused at once. Any thread.
  virtual void OpenWindow(WindowOptions options) = 0;
  virtual void ShowWindow(std::string_view name) = 0;
  virtual void HideWindow(std::string_view name) = 0;
  virtual void FocusWindow(std::string_view name) = 0;
  // Paints the background of every open window.
  virtual void SetBackground(Rgba colour) = 0;
  // Puts text on the system clipboard; any thread. Without a desktop there is no clipboard
  // and nothing happens; a failure is not reported.
  virtual void SetClipboardText(std::string_view text) { (void)text; }

  // The application menu, shown in every window; built once at start-up. Without a desktop
  // there is no menu and nothing happens.
  // NOLINTNEXTLINE(performance-unnecessary-value-param): kept by the desktop's override.
  virtual void SetApplicationMenu(Menu menu) { (void)menu; }
  // The status-bar item: replaces its menu and tooltip (shown as its title). The icon is a PNG.
  // Without a desktop, or without a status-notifier host, nothing is shown.
  // NOLINTNEXTLINE(performance-unnecessary-value-param): kept by the desktop's override.
  virtual void SetStatusItem(std::string icon_png, Menu menu, std::string tooltip) {
    (void)icon_png, (void)menu, (void)tooltip;
  }
  // Hides the window that has the focus, if any.
  virtual void HideFocusedWindow() {}

  // Runs fn on the thread that owns the native windows (native dialogs must run there) and
  // returns at once; false, without running it, when there are no native windows.
  virtual bool Dispatch(std::function<void()> fn) = 0;

  // Called once on a shell thread when the event loop has started.
  virtual void OnStarted(std::function<void()> fn) = 0;
  // Runs the event loop until Quit; then runs on_shutdown and returns. An error means the
  // loop could not run (or ended abnormally).
  virtual Result<void> Run() = 0;
  // Ends the event loop; any thread.
  virtual void Quit() = 0;
};

// Connects the toolkit to the display (DISPLAY or WAYLAND_DISPLAY), opening the desktop
// module first (desktop_module.h); false when there is no display or no module. Safe to
// call more than once.
bool OpenDisplay();

// The desktop application, or the headless one without a display. A null App with no error
// means another instance already runs on this data root: it was asked to show itself and
// this launch should end with status 0.
Result<std::unique_ptr<App>> NewApp(AppOptions options);

}  // namespace brume::shell
