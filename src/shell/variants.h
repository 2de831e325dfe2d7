// The two applications NewApp chooses between.
#pragma once

#include <memory>

#include "shell/app.h"
#include "shell/single_instance.h"

namespace brume::shell {

std::unique_ptr<App> NewHeadlessApp(AppOptions options, std::unique_ptr<SingleInstance> instance);
// After OpenDisplay succeeded; in the desktop module.
std::unique_ptr<App> NewDesktopApp(AppOptions options, std::unique_ptr<SingleInstance> instance);

}  // namespace brume::shell
