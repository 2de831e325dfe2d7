// The desktop layer (GTK windows with WebKitGTK views, GTK file choosers, the password
// prompt) lives in a module of its own, brume-desktop.so beside the program, opened only
// when a display is used. Headless, the program maps none of those libraries: start-up
// skips their loading and the idle process stays small. One build makes both.
#pragma once

#include <memory>

#include "auth/password_dialog.h"
#include "base/context.h"
#include "base/error.h"

namespace brume::shell {

class App;
class Dialogs;
class SingleInstance;
struct AppOptions;

// What the module provides; the entry point brume_desktop_module returns it.
struct DesktopModule {
  // Connects GTK to the display; false when it cannot.
  bool (*open_display)();
  std::unique_ptr<App> (*new_app)(AppOptions options, std::unique_ptr<SingleInstance> instance);
  std::unique_ptr<Dialogs> (*new_dialogs)(App* app);
  Result<std::string> (*ask_password)(const Context& ctx, const auth::PasswordPrompt& prompt);
};

// Opens the module beside the program once; null (the reason written to standard error)
// when it cannot be loaded.
const DesktopModule* LoadDesktop();

// The module once loaded (by LoadDesktop or UseDesktop); null before.
const DesktopModule* LoadedDesktop();

// Uses a desktop layer linked into this program instead of opening the module (tests).
void UseDesktop(const DesktopModule* module);

}  // namespace brume::shell

// Defined by the module.
extern "C" const brume::shell::DesktopModule* brume_desktop_module();
