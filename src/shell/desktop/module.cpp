// The module's entry point: everything the program asks of the desktop layer.
#include <gtk/gtk.h>

#include <cstdlib>

#include "shell/desktop_module.h"
#include "shell/dialogs.h"
#include "shell/variants.h"

namespace brume::shell {

// The static makes GTK start at most once, even with several threads calling; a first failure is
// also kept, so later calls return false without trying again.
bool OpenGtkDisplay() {
  static const bool opened = [] {
    if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) return false;
    return gtk_init_check(nullptr, nullptr) == TRUE;
  }();
  return opened;
}

}  // namespace brume::shell

// C linkage keeps the name unmangled, so that LoadDesktop's dlsym finds it.
extern "C" const brume::shell::DesktopModule* brume_desktop_module() {
  static const brume::shell::DesktopModule module{
      .open_display = brume::shell::OpenGtkDisplay,
      .new_app = brume::shell::NewDesktopApp,
      .new_dialogs = brume::shell::NewGtkDialogs,
      .ask_password = brume::auth::AskPassword,
  };
  return &module;
}
