#include "shell/dialogs.h"

#include "shell/desktop_module.h"

namespace brume::shell {
namespace {

class NoDialogs final : public Dialogs {
 public:
  Result<std::string> OpenFile(const OpenFileOptions&) override { return Fail("file dialogs need the desktop window"); }
  Result<std::string> SaveFile(const SaveFileOptions&) override { return Fail("file dialogs need the desktop window"); }
};

}  // namespace

std::unique_ptr<Dialogs> NewNativeDialogs(App* app) {
  // Headless, the module was never opened, and nothing here may open it.
  if (const DesktopModule* module = LoadedDesktop()) return module->new_dialogs(app);
  return std::make_unique<NoDialogs>();
}

}  // namespace brume::shell
