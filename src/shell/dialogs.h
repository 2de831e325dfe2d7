// Native open and save dialogs. Modal; they block only the calling request. A cancelled
// dialog is not an error: its answer is empty text.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"

namespace brume::shell {

class App;

struct FileFilter {
  std::string name;      // "SQL Files"
  std::string patterns;  // "*.sql;*.txt"
};

struct OpenFileOptions {
  std::string title;
  std::vector<FileFilter> filters;
  bool canCreateDirectories = false;  // folders can be made, never chosen
  bool showHiddenFiles = false;
};

struct SaveFileOptions {
  std::string title;
  std::string message;
  std::string defaultFilename;
  std::vector<FileFilter> filters;
  bool canCreateDirectories = false;
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // The chosen file's path, or empty text when the user cancelled.
  virtual Result<std::string> OpenFile(const OpenFileOptions& options) = 0;
  virtual Result<std::string> SaveFile(const SaveFileOptions& options) = 0;
};

// GTK file choosers run on the application's window thread. Without native windows
// (headless mode) every dialog fails with "file dialogs need the desktop window".
std::unique_ptr<Dialogs> NewNativeDialogs(App* app);
// The GTK choosers themselves (desktop module).
std::unique_ptr<Dialogs> NewGtkDialogs(App* app);

}  // namespace brume::shell
