// How feature files bind their methods without a central list: each file defines one
// registration, and BindAll runs them all on the application's bridge.
//
//   BRUME_BOUND_METHODS(engine_window) {
//     shell::Bind(bridge, "EngineService", "NewWindow", s.engine, &EngineService::NewWindow);
//   }
//
// The registrations are static objects, so the program and every test that binds services
// must link the whole archive: use the target brume_services_bound, not brume_services.
#pragma once

#include "services/services.h"
#include "shell/bind.h"
#include "shell/bridge.h"

namespace brume::services {

struct Services {
  EngineService* engine = nullptr;
  ConnectionService* connection = nullptr;
  ClientService* client = nullptr;
};

using BindFunction = void (*)(shell::Bridge& bridge, const Services& s);

// Adds a registration; used by BRUME_BOUND_METHODS.
struct MethodFile {
  MethodFile(const char* name, BindFunction fn);
};

// Binds every registered method on the bridge.
void BindAll(shell::Bridge& bridge, const Services& services);

}  // namespace brume::services

#define BRUME_BOUND_METHODS(name)                                                                     \
  static void BrumeBind_##name(::brume::shell::Bridge& bridge, const ::brume::services::Services& s); \
  static const ::brume::services::MethodFile kBrumeMethodFile_##name(#name, &BrumeBind_##name);       \
  static void BrumeBind_##name([[maybe_unused]] ::brume::shell::Bridge& bridge,                       \
                               [[maybe_unused]] const ::brume::services::Services& s)
