/*
 * Loads the desktop layer on demand and keeps the table of functions the program calls it through.
 * LoadDesktop opens the library, asks its entry point for the table and publishes it in g_module,
 * which LoadedDesktop reads without opening anything. UseDesktop sets the same pointer, and when
 * called before the first LoadDesktop it keeps the library closed.
 */
#include "shell/desktop_module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "shell/app.h"

namespace brume::shell {
namespace {

std::atomic<const DesktopModule*> g_module{nullptr};

// If the link cannot be read, the current folder is used.
std::filesystem::path ModulePath() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return (ec ? std::filesystem::path(".") : exe.parent_path()) / "brume-desktop.so";
}

}  // namespace

// A failed attempt is not repeated: later calls skip the loading and return what g_module holds.
const DesktopModule* LoadDesktop() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (g_module.load() != nullptr) return;
    std::string path = ModulePath().string();
    // Global, so that GTK's and WebKit's own plug-ins resolve against the same libraries.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (handle == nullptr) {
      std::fprintf(stderr, "desktop windows unavailable: %s\n", dlerror());
      return;
    }
    using Entry = const DesktopModule* (*)();
    auto entry = reinterpret_cast<Entry>(dlsym(handle, "brume_desktop_module"));
    if (entry == nullptr) {
      std::fprintf(stderr, "desktop windows unavailable: %s has no entry point\n", path.c_str());
      return;
    }
    // The handle stays open, because the table lives inside the library.
    g_module = entry();
  });
  return g_module.load();
}

const DesktopModule* LoadedDesktop() { return g_module.load(); }

void UseDesktop(const DesktopModule* module) { g_module = module; }

bool OpenDisplay() {
  if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) return false;
  const DesktopModule* module = LoadDesktop();
  return module != nullptr && module->open_display();
}

}  // namespace brume::shell
