// The window operations of EngineService.
#include <string>

#include <fmt/format.h>

#include "base/context.h"
#include "paths/paths.h"
#include "services/registry.h"
#include "services/services.h"
#include "shell/app.h"
#include "shell/opener.h"
#include "store/store.h"

namespace brume::services {

void EngineService::NewWindow(const std::string& workspace) {
  if (on_new_window_) on_new_window_(workspace);
}

void EngineService::SetWindowTheme(const std::string& theme) {
  if (app_ == nullptr) return;
  app_->SetBackground(theme == "light" ? shell::kLightBackground : shell::kDarkBackground);
}

// Opens the folder of a stored instance, and only a folder directly under the data root's
// instances folder: the id comes from the page, so it must not lead to any other path.
Result<void> EngineService::RevealInFinder(const std::string& id) {
  if (store_ == nullptr) return Fail("no metadata store");
  auto instance = store_->GetInstance(Context::Background(), id);
  if (!instance) return Fail(instance.error().Wrap(fmt::format("instance {:?}", id)));
  // The id must be one plain path element: then the folder is exactly instances/<id>.
  std::string folder = paths::Instance(id);
  if (id.empty() || id == "." || id == ".." || id.find('/') != std::string::npos ||
      folder != paths::Join({paths::Root(), "instances"}) + "/" + id) {
    return Failf("instance {:?}: its folder is not inside the data root", id);
  }
  return shell::StartOpener(folder);
}

BRUME_BOUND_METHODS(engine_window) {
  shell::Bind(bridge, "EngineService", "NewWindow", s.engine, &EngineService::NewWindow);
  shell::Bind(bridge, "EngineService", "SetWindowTheme", s.engine, &EngineService::SetWindowTheme);
  shell::Bind(bridge, "EngineService", "RevealInFinder", s.engine, &EngineService::RevealInFinder);
  // The page's answer to a question of one of its calls (a path, a password).
  shell::Bind(bridge, "EngineService", "AnswerPage", [&bridge](const Context& ctx, int64_t id, Json answer) {
    return bridge.Answer(ctx, id, std::move(answer));
  });
}

}  // namespace brume::services
