#include "shell/app.h"

#include <csignal>

#include "shell/desktop_module.h"
#include "shell/single_instance.h"
#include "shell/variants.h"

namespace brume::shell {

Result<std::unique_ptr<App>> NewApp(AppOptions options) {
  // A page, a later launch or whoever reads our output may go away mid-write: that is an
  // error for the writer to see, not a reason for the whole program to end.
  std::signal(SIGPIPE, SIG_IGN);
  std::unique_ptr<SingleInstance> instance;
  if (!options.single_instance_id.empty()) {
    instance =
        BRUME_TRY(SingleInstance::Acquire(options.data_root, options.single_instance_id, options.on_second_instance));
    if (!instance) return std::unique_ptr<App>();
  }
  if (!options.headless && OpenDisplay()) return LoadedDesktop()->new_app(std::move(options), std::move(instance));
  return NewHeadlessApp(std::move(options), std::move(instance));
}

}  // namespace brume::shell
