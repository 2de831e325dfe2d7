// Native menus as plain data: the application menu and the status-bar menu are built here and
// drawn by the window shell, so what they contain is testable without a desktop.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace brume::shell {

enum class ItemKind { kCommand, kRole, kSeparator, kSubmenu };

struct MenuItem {
  ItemKind kind = ItemKind::kCommand;
  std::string label;
  // In the shell's syntax: "CmdOrCtrl+Shift+N"; CmdOrCtrl is Ctrl here.
  std::string accelerator;
  // The "menu:action" identifier of a command item; empty for the others.
  std::string command;
  // What a role item does in the focused web view or window ("undo", "copy", "fullscreen", …).
  std::string role;
  bool enabled = true;
  std::string image;  // PNG bytes; empty for none
  std::string tooltip;
  std::vector<MenuItem> submenu;
  std::function<void()> on_click;
};

using Menu = std::vector<MenuItem>;

inline MenuItem Separator() { return MenuItem{.kind = ItemKind::kSeparator}; }
inline MenuItem Submenu(std::string label, Menu items) {
  return MenuItem{.kind = ItemKind::kSubmenu, .label = std::move(label), .submenu = std::move(items)};
}

}  // namespace brume::shell
