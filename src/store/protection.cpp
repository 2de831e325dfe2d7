/*
 * Checks and ranks protection levels, derives the level in force, and supplies the store's wall
 * clock in milliseconds.
 */
#include <chrono>

#include "store/store.h"

namespace brume::store {

bool ValidProtection(std::string_view level) {
  return level.empty() || level == "open" || level == "confirm" || level == "locked";
}

// Empty and unknown levels rank as open.
int ProtectionRank(std::string_view level) {
  if (level == "locked") return 2;
  if (level == "confirm") return 1;
  return 0;
}

// An explicit level wins over the environment: "open" in production stays open, while an empty
// level there becomes "locked".
std::string EffectiveProtection(std::string_view level, std::string_view env) {
  if (level == "open" || level == "confirm" || level == "locked") return std::string(level);
  if (env == "staging") return "confirm";
  if (env == "production") return "locked";
  return "open";
}

int64_t NowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace brume::store
