#include "db/session_manager.h"

#include <vector>

namespace brume::db {

void Manager::Close(std::string_view key) {
  std::shared_ptr<Session> session;
  {
    std::lock_guard lock(mu_);
    auto it = sessions_.find(key);
    if (it == sessions_.end()) return;
    session = std::move(it->second);
    sessions_.erase(it);
  }
  session->Close();
}

void Manager::CloseAll() {
  std::map<std::string, std::shared_ptr<Session>, std::less<>> all;
  {
    std::lock_guard lock(mu_);
    all.swap(sessions_);
  }
  for (auto& [key, session] : all) session->Close();
}

}  // namespace brume::db
