// The program's two kinds of window: the main window and the secondary windows that the
// interface opens on a workspace.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "shell/app.h"

namespace brume::shell {

// Escapes text for a URL query component: letters, digits and "-_.~" stay, a space becomes
// "+", every other byte %XX with upper-case hex (so ":" is %3A).
std::string QueryEscape(std::string_view text);

// The main window: "main" at "/"; its closing only hides it.
WindowOptions MainWindowOptions(App* app);

// Opens numbered secondary windows ("window-1", "window-2", ... never reused in a run).
class SecondaryWindows {
 public:
  explicit SecondaryWindows(App* app) : app_(app) {}

  // Opens, shows and focuses a window at "/?window=secondary", with
  // "&workspace=" + the escaped key when the key is not empty.
  void Open(const std::string& workspace);

 private:
  App* app_;
  std::atomic<uint64_t> counter_{0};
};

}  // namespace brume::shell
