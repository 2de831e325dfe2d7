// One running program per data root: the first launch holds a lock file and listens on a
// Unix socket beside it; a later launch finds the lock taken and asks the first, through the
// socket, to show itself.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "base/error.h"

namespace brume::shell {

class SingleInstance {
 public:
  // Takes the lock and starts listening, or (when another instance holds it) sends that
  // instance the show request and returns null. on_show runs on the listener's thread.
  static Result<std::unique_ptr<SingleInstance>> Acquire(const std::filesystem::path& root, const std::string& id,
                                                         std::function<void()> on_show);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

 private:
  SingleInstance() = default;
  void Listen();

  std::filesystem::path socket_path_;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  std::function<void()> on_show_;
  std::thread listener_;
};

}  // namespace brume::shell
