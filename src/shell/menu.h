// Native menus as plain data: the application menu and the status-bar menu are built here and
// drawn by the window shell, so what they contain is testable without a desktop.
#pragma once

#include <cctype>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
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

// The accelerator as the page writes keys: modifiers Ctrl, Alt, Shift in that order, then
// the key ("CmdOrCtrl+Shift+N" → "Ctrl+Shift+N", "CmdOrCtrl+Return" → "Ctrl+Enter"). Inline:
// the desktop module draws with it and the program need not use it.
inline std::string AcceleratorLabel(std::string_view accelerator) {
  bool ctrl = false, alt = false, shift = false;
  std::string key;
  while (!accelerator.empty()) {
    // A "+" key is the last part: the separator search starts after its first character.
    size_t plus = accelerator.find('+', 1);
    std::string_view part = accelerator.substr(0, plus);
    accelerator = plus == std::string_view::npos ? std::string_view() : accelerator.substr(plus + 1);
    if (plus != std::string_view::npos) {
      if (part == "CmdOrCtrl" || part == "Ctrl" || part == "Command" || part == "Cmd")
        ctrl = true;
      else if (part == "Alt" || part == "Option")
        alt = true;
      else if (part == "Shift")
        shift = true;
      continue;
    }
    key = part == "Return" ? "Enter" : std::string(part);
    if (key.size() == 1) key[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(key[0])));
  }
  std::string out;
  for (auto [on, name] : {std::pair{ctrl, "Ctrl+"}, std::pair{alt, "Alt+"}, std::pair{shift, "Shift+"}}) {
    if (on) out += name;
  }
  return out + key;
}

inline MenuItem Separator() { return MenuItem{.kind = ItemKind::kSeparator}; }
inline MenuItem Submenu(std::string label, Menu items) {
  return MenuItem{.kind = ItemKind::kSubmenu, .label = std::move(label), .submenu = std::move(items)};
}

}  // namespace brume::shell
