// GTK drawing of the menus built as data (menu.h): a menu bar per window and the status-bar
// item through the desktop's status notifier. GTK thread only.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "shell/menu.h"

namespace brume::shell {

// Carries out a role item ("copy", "minimize", …) in the window the menu belongs to.
using RoleHandler = std::function<void(std::string_view role)>;

// A menu bar for one window. Command accelerators are bound in accel; role accelerators are
// only shown, so text fields and editors keep handling their own keys. The items' handlers
// must outlive the widget.
GtkWidget* BuildMenuBar(const Menu& menu, GtkAccelGroup* accel, const RoleHandler& on_role);

// The status-bar item; it keeps working (showing nothing) when no status-notifier host runs.
class StatusItem {
 public:
  StatusItem(std::string_view id, const std::string& icon_folder);
  ~StatusItem();
  void Update(Menu menu, const std::string& tooltip);

 private:
  void* indicator_ = nullptr;
  Menu menu_;  // the handlers the current GTK menu calls
};

}  // namespace brume::shell
