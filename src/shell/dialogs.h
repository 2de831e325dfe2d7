// Open and save dialogs. Modal; they block only the calling request. A cancelled dialog is
// not an error: its answer is empty text.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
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
  bool can_create_directories = false;  // folders can be made, never chosen
  bool show_hidden_files = false;
};

struct SaveFileOptions {
  std::string title;
  std::string message;
  std::string default_filename;
  std::vector<FileFilter> filters;
  bool can_create_directories = false;
};

class Bridge;

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // The chosen file's path, or empty text when the user cancelled. ctx is the bound call's
  // that shows the dialog (its page is asked in headless mode); a dialog whose call ends is
  // cancelled.
  virtual Result<std::string> OpenFile(const Context& ctx, const OpenFileOptions& options) = 0;
  virtual Result<std::string> SaveFile(const Context& ctx, const SaveFileOptions& options) = 0;
};

// GTK file choosers on the application's window thread; without native windows (headless
// mode) the path dialog of the page that made the call (NewPageDialogs).
std::unique_ptr<Dialogs> NewNativeDialogs(App* app);
// The GTK choosers themselves (desktop module).
std::unique_ptr<Dialogs> NewGtkDialogs(App* app);
// Dialogs answered by the calling page: a path typed into its path dialog, checked here as a
// native dialog would have checked the choice.
std::unique_ptr<Dialogs> NewPageDialogs(Bridge* bridge);

// What the path dialog asks for, and how a typed answer is read.
struct PathQuestion {
  bool save = false;
  std::string folder;  // where relative paths start, and what the field starts with
  std::vector<FileFilter> filters;
  std::string replace;  // a save answered with this existing file again replaces it
};
struct TypedPath {
  std::string path;     // the accepted absolute path, or empty
  std::string notice;   // why the answer was not accepted, shown in the dialog
  std::string replace;  // an existing file that a second identical answer may replace
};
TypedPath ReadTypedPath(const PathQuestion& question, std::string_view typed);

}  // namespace brume::shell
