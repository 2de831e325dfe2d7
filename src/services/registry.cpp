#include "services/registry.h"

#include <vector>

namespace brume::services {
namespace {

struct Entry {
  const char* name;
  BindFunction fn;
};

// A function-local list, so registrations from other files' static initialisers find it built.
std::vector<Entry>& Files() {
  static std::vector<Entry> files;
  return files;
}

}  // namespace

MethodFile::MethodFile(const char* name, BindFunction fn) { Files().push_back({name, fn}); }

void BindAll(shell::Bridge& bridge, const Services& services) {
  for (const Entry& e : Files()) e.fn(bridge, services);
}

}  // namespace brume::services
