/*
 * Builds the menu as a tree of plain values from the bottom up: each list of items is filled first
 * and then moved into its submenu. Command items emit an event when clicked, role items carry only
 * a role name for the shell, and "Hide Window" runs the caller's callback. Nothing is stored here
 * between calls, but the command items keep a pointer to the emitter, so it must outlive the menu.
 */
#include "menus/app_menu.h"

#include <memory>

namespace brume::menus {
namespace {

// Carries the emitter so that each command line below needs only its label, shortcut and id. It
// does not own the emitter.
struct Builder {
  Emitter* events;

  // The click handler captures a copy of the pointer and not the Builder, which is a local of
  // BuildAppMenu and is gone before a click can come.
  MenuItem Command(std::string label, std::string accelerator, std::string command) const {
    auto* out = events;
    // Copied before command is moved into the item: the initializers run in order, so by the time
    // on_click is built, command has already been emptied.
    std::string id = command;
    return MenuItem{.kind = ItemKind::kCommand,
                    .label = std::move(label),
                    .accelerator = std::move(accelerator),
                    .command = std::move(command),
                    .on_click = [out, id] { out->Emit("menu:action", id); }};
  }
};

// Sets no on_click, so the action depends on the shell knowing the role name. An empty accelerator
// means the item shows no shortcut.
MenuItem Role(std::string label, std::string role, std::string accelerator = "") {
  return MenuItem{.kind = ItemKind::kRole,
                  .label = std::move(label),
                  .accelerator = std::move(accelerator),
                  .role = std::move(role)};
}

}  // namespace

Menu BuildAppMenu(Emitter& events, std::function<void()> hide_window) {
  Builder b{&events};
  // Linux desktops hide windows, not applications: "Hide Window" in the Window menu.
  Menu app = {Role("About Brume", "about"), Separator(), Role("Quit Brume", "quit", "CmdOrCtrl+q")};
  // The third argument is sent unchanged as the event's payload, so it is a contract with the
  // interface, while labels can change freely. The tray emits "new-service" too, so that id must
  // stay the same in both places.
  Menu file = {
      b.Command("New Window", "CmdOrCtrl+N", "new-window"),
      b.Command("New Query Tab", "CmdOrCtrl+T", "new-tab"),
      b.Command("New Table…", "", "new-table"),
      b.Command("Close Tab", "CmdOrCtrl+W", "close-tab"),
      Separator(),
      b.Command("New Connection…", "CmdOrCtrl+Shift+N", "new-connection"),
      b.Command("Import from URL…", "CmdOrCtrl+Shift+U", "import-url"),
      b.Command("Import from App…", "CmdOrCtrl+Shift+I", "import-app"),
      b.Command("New Local Service…", "CmdOrCtrl+Shift+L", "new-service"),
      Separator(),
      b.Command("Export Connections Backup…", "", "backup-export"),
      b.Command("Restore Connections Backup…", "", "backup-import"),
      Separator(),
      b.Command("Backup / Dump Database…", "", "dump-db"),
      b.Command("Restore SQL File…", "", "restore-db"),
      Separator(),
      b.Command("Commit Changes…", "CmdOrCtrl+S", "commit"),
  };
  // These are roles and not commands, so choosing one emits no "menu:action".
  Menu edit = {Role("Undo", "undo", "CmdOrCtrl+Z"),
               Role("Redo", "redo", "CmdOrCtrl+Shift+Z"),
               Separator(),
               Role("Cut", "cut", "CmdOrCtrl+X"),
               Role("Copy", "copy", "CmdOrCtrl+C"),
               Role("Paste", "paste", "CmdOrCtrl+V"),
               Role("Paste as Plain Text", "pasteAndMatchStyle"),
               Role("Delete", "delete"),
               Role("Select All", "selectAll", "CmdOrCtrl+A")};
  // Built ahead of the View list, which takes it over as a nested submenu.
  Menu appearance = {b.Command("System", "", "theme-system"), b.Command("Dark", "", "theme-dark"),
                     b.Command("Light", "", "theme-light")};
  Menu view = {
      b.Command("Command Palette…", "CmdOrCtrl+K", "palette"),
      b.Command("Reload View", "CmdOrCtrl+R", "refresh"),
      b.Command("Toggle Sidebar", "CmdOrCtrl+B", "toggle-sidebar"),
      b.Command("Toggle Split Pane", "CmdOrCtrl+\\", "toggle-split"),
      b.Command("Toggle Row Inspector", "CmdOrCtrl+Alt+I", "toggle-inspector"),
      b.Command("SQL Console", "CmdOrCtrl+J", "console"),
      b.Command("Query History", "CmdOrCtrl+Y", "history"),
      Separator(),
      b.Command("ER / Schema Diagram", "", "er-diagram"),
      b.Command("Schema Diff…", "", "schema-diff"),
      b.Command("Database Objects", "", "objects"),
      b.Command("Users & Permissions", "", "users"),
      b.Command("Active Queries", "", "processes"),
      b.Command("Changes", "", "changes"),
      Separator(),
      Submenu("Appearance", std::move(appearance)),
      Separator(),
      b.Command("Local Services", "CmdOrCtrl+1", "services"),
      b.Command("Connections", "CmdOrCtrl+2", "connections"),
      Separator(),
      // Full screen is F11 on Linux desktops.
      Role("Toggle Full Screen", "fullscreen", "F11"),
  };
  Menu query = {
      b.Command("Run Statement", "CmdOrCtrl+Return", "run"),
      b.Command("Run All", "CmdOrCtrl+Shift+Return", "run-all"),
      b.Command("Cancel Query", "CmdOrCtrl+.", "cancel"),
      Separator(),
      b.Command("Find in Database…", "CmdOrCtrl+Shift+F", "find-in-db"),
  };
  // Made by hand because Command would emit an event, while this item must call hide_window
  // directly. Its command stays empty.
  MenuItem hide{.kind = ItemKind::kCommand,
                .label = "Hide Window",
                .accelerator = "CmdOrCtrl+Shift+W",
                .on_click = std::move(hide_window)};
  Menu window = {
      Role("Minimize", "minimize", "CmdOrCtrl+M"),
      Role("Maximize", "zoom"),
      Separator(),
      b.Command("Next Tab", "CmdOrCtrl+Shift+]", "next-tab"),
      b.Command("Previous Tab", "CmdOrCtrl+Shift+[", "prev-tab"),
      Separator(),
      std::move(hide),
  };
  Menu help = {b.Command("Check for Updates…", "", "check-updates")};
  // Each list is moved from here and must not be used afterwards.
  return {Submenu("Brume", std::move(app)), Submenu("File", std::move(file)),   Submenu("Edit", std::move(edit)),
          Submenu("View", std::move(view)), Submenu("Query", std::move(query)), Submenu("Window", std::move(window)),
          Submenu("Help", std::move(help))};
}

}  // namespace brume::menus
