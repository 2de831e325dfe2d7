// The bound methods against the shared list in api/methods/*.json.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "base/json.h"
#include "services/registry.h"
#include "shell/bridge.h"
#include "shell/method_id.h"

namespace brume::apptest {
namespace {

TEST(BoundMethods, MatchTheSharedList) {
  // Every method listed, by file.
  std::map<std::string, std::set<std::string>> listed_by_file;
  std::set<std::string> listed;
  std::map<uint32_t, std::string> ids;
  for (const auto& entry :
       std::filesystem::directory_iterator(std::filesystem::path(BRUME_SOURCE_DIR) / "api" / "methods")) {
    if (entry.path().extension() != ".json") continue;
    SCOPED_TRACE(entry.path().filename().string());
    std::ifstream in(entry.path());
    Json file = Json::parse(in);
    std::string service = file.at("service");
    for (const auto& m : file.at("methods")) {
      std::string name = shell::MethodName(service, m.at("name").get<std::string>());
      EXPECT_TRUE(listed.insert(name).second) << name << " is listed twice";
      listed_by_file[entry.path().filename().string()].insert(name);
      uint32_t id = shell::MethodID(service, m.at("name").get<std::string>());
      EXPECT_FALSE(ids.contains(id) && ids[id] != name) << name << " and " << ids[id] << " share an id";
      ids[id] = name;
    }
  }

  shell::Bridge bridge;
  services::EngineService engine;
  services::ConnectionService connection;
  services::ClientService client;
  services::BindAll(bridge, {.engine = &engine, .connection = &connection, .client = &client});
  std::vector<std::string> bound = bridge.MethodNames();
  std::set<std::string> bound_set(bound.begin(), bound.end());

  // Nothing is bound that the interface does not know of.
  for (const auto& name : bound) EXPECT_TRUE(listed.contains(name)) << name << " is bound but not listed";
  // A feature that is bound at all is bound completely (features still being written, with
  // none of their methods bound yet, are left out).
  for (const auto& [file, names] : listed_by_file) {
    bool any = std::any_of(names.begin(), names.end(), [&](const auto& n) { return bound_set.contains(n); });
    if (!any) continue;
    for (const auto& name : names)
      EXPECT_TRUE(bound_set.contains(name)) << name << " is listed in " << file << " but not bound";
  }
  EXPECT_TRUE(bound_set.contains("brume/internal/services.EngineService.NewWindow"));
}

}  // namespace
}  // namespace brume::apptest
