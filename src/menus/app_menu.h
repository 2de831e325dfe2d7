// The application menu: every own item but "Hide Window" only announces its command to the
// interface as "menu:action"; the interface's dispatcher carries it out.
#pragma once

#include <functional>

#include "base/emitter.h"
#include "shell/menu.h"

namespace brume::menus {

using shell::ItemKind;
using shell::Menu;
using shell::MenuItem;
using shell::Separator;
using shell::Submenu;

// Top-level submenus in order: Brume, File, Edit, View, Query, Window, Help. hide_window
// hides the focused window, if any.
Menu BuildAppMenu(Emitter& events, std::function<void()> hide_window);

}  // namespace brume::menus
