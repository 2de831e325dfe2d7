// The session manager: the open sessions by session key ("conn:" + id, "docker:" + container
// id, "instance:" + id). Only the map and its closing exist so far; opening sessions comes
// with the session layer.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace brume::db {

// One open session: it owns its database connections and tunnel until closed.
class Session {
 public:
  virtual ~Session() = default;
  virtual void Close() = 0;
};

class Manager {
 public:
  Manager() = default;
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // Closes and forgets the session with this key; nothing when there is none.
  void Close(std::string_view key);
  // Closes every session (at shutdown).
  void CloseAll();

 private:
  std::mutex mu_;
  // Guarded by mu_, held only for map access (sessions close outside it):
  std::map<std::string, std::shared_ptr<Session>, std::less<>> sessions_;
};

}  // namespace brume::db
