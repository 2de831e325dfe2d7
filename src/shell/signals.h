// Quitting on SIGINT and SIGTERM: the first one runs a callback on a thread of its own;
// later ones are swallowed while the program shuts down.
#pragma once

#include <functional>
#include <thread>

namespace brume::shell {

class SignalWatcher {
 public:
  // Installs the handlers; on_first runs once, on the watcher's thread.
  explicit SignalWatcher(std::function<void()> on_first);
  ~SignalWatcher();
  SignalWatcher(const SignalWatcher&) = delete;
  SignalWatcher& operator=(const SignalWatcher&) = delete;

 private:
  std::thread thread_;
};

}  // namespace brume::shell
