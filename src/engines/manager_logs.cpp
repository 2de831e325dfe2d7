// The supervisor's side of instance logs: the follower per instance and the buffered lines.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "engines/runtime.h"
#include "paths/paths.h"

namespace brume::engines {

// Starts at most one follower per instance, after loading the backlog. The lock is released while
// the file is read, so logs_ready is set beforehand to stop a second load, and tail is tested
// again afterwards in case another caller got there first.
void Manager::Impl::EnsureTail(const std::string& id, const std::string& path) {
  auto rt = Runtime(id);
  std::unique_lock lock(rt->mu);
  if (rt->tail) return;
  if (!rt->logs_ready) {
    rt->logs_ready = true;
    lock.unlock();
    rt->logs->Add(ReadTail(path));
    lock.lock();
    if (rt->tail) return;
  }
  auto tail = std::make_shared<Tailer>(path, true);
  rt->tail = tail;
  lock.unlock();

  std::weak_ptr<Manager> weak = self_->weak_from_this();
  std::thread([weak, tail, logs = rt->logs, id] {
    tail->Run([&](std::vector<LogLine> lines) {
      // The buffer takes its copy before the lines are moved into the batch, and it goes on
      // filling even when the manager is gone.
      logs->Add(lines);
      if (auto self = weak.lock()) {
        self->impl_->Emit("engine:logs", Json(LogBatch{.instanceId = id, .lines = std::move(lines)}));
      }
    });
  }).detach();
}

std::vector<LogLine> Manager::Logs(const std::string& id) {
  auto rt = impl_->Runtime(id);
  std::string path = paths::InstanceLog(id);
  bool load = false;
  {
    std::lock_guard lock(rt->mu);
    if (!rt->logs_ready) {
      rt->logs_ready = true;
      load = true;
    }
  }
  if (load) rt->logs->Add(ReadTail(path));
  impl_->EnsureTail(id, path);
  return rt->logs->Snapshot();
}

// Empties the buffer first, so that stays done even if truncating fails. Truncating in place keeps
// the same file, so a server with the log open goes on writing to it.
Result<void> Manager::ClearLogs(const std::string& id) {
  auto rt = impl_->Runtime(id);
  rt->logs->Clear();
  std::string path = paths::InstanceLog(id);
  int rc;
  do {
    rc = ::truncate(path.c_str(), 0);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    std::string reason = std::strerror(errno);
    if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
    return Failf("truncate {}: {}", path, reason);
  }
  return {};
}

}  // namespace brume::engines
