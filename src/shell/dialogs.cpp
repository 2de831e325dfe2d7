/*
 * Chooses how file dialogs are shown and carries out those answered by a page. NewNativeDialogs
 * prefers the loaded desktop module, then the application's bridge, then dialogs that fail each
 * request. PageDialogs puts the question to the page and hands the typed answer to ReadTypedPath,
 * which accepts a path or gives a notice. A notice goes back to the page with the typed text and
 * the question is asked again, until a path is accepted or the dialog is cancelled.
 */
#include "shell/dialogs.h"

#include <fnmatch.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include <fmt/format.h>

#include "base/json.h"
#include "shell/app.h"
#include "shell/bridge.h"
#include "shell/desktop_module.h"

namespace brume::shell {
namespace {

namespace fs = std::filesystem;

// HOME counts only when it is absolute; otherwise the effective user's account entry is used, then
// "/".
std::string HomeFolder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') return home;
  if (const passwd* entry = getpwuid(geteuid()); entry != nullptr && entry->pw_dir != nullptr) return entry->pw_dir;
  return "/";
}

// Splits at ';' and drops empty pieces: "*.sql;;*.txt" gives "*.sql" and "*.txt". The last piece
// ends at the text's size, so start moves one past it and the loop stops.
std::vector<std::string> Patterns(const FileFilter& filter) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= filter.patterns.size()) {
    size_t end = filter.patterns.find(';', start);
    if (end == std::string::npos) end = filter.patterns.size();
    if (end > start) out.push_back(filter.patterns.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// A name the filters let through; case is ignored, so that DATA.CSV is a CSV file too.
bool Matches(const std::vector<FileFilter>& filters, const std::string& name) {
  if (filters.empty()) return true;
  for (const FileFilter& filter : filters) {
    for (const std::string& pattern : Patterns(filter)) {
      if (fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD) == 0) return true;
    }
  }
  return false;
}

// Two filters read as "SQL Files (*.sql, *.txt) or CSV (*.csv)" in the notice.
std::string FilterText(const std::vector<FileFilter>& filters) {
  std::string out;
  for (const FileFilter& filter : filters) {
    if (!out.empty()) out += " or ";
    std::string patterns;
    for (const std::string& p : Patterns(filter)) patterns += (patterns.empty() ? "" : ", ") + p;
    out += fmt::format("{} ({})", filter.name, patterns);
  }
  return out;
}

Json FiltersJson(const std::vector<FileFilter>& filters) {
  Json out = Json::array();
  for (const FileFilter& filter : filters) out.push_back({{"name", filter.name}, {"patterns", Patterns(filter)}});
  return out;
}

class PageDialogs final : public Dialogs {
 public:
  explicit PageDialogs(Bridge* bridge) : bridge_(bridge) {}

  Result<std::string> OpenFile(const Context& ctx, const OpenFileOptions& options) override {
    PathQuestion question{.save = false, .folder = HomeFolder(), .filters = options.filters};
    return Run(ctx, question, Json{{"mode", "open"}, {"title", options.title}, {"name", ""}});
  }

  Result<std::string> SaveFile(const Context& ctx, const SaveFileOptions& options) override {
    PathQuestion question{.save = true, .folder = HomeFolder(), .filters = options.filters};
    std::string title = options.title.empty() ? options.message : options.title;
    return Run(ctx, question, Json{{"mode", "save"}, {"title", title}, {"name", options.default_filename}});
  }

 private:
  // Asks until the page answers with a path a native dialog could have given, or cancels.
  Result<std::string> Run(const Context& ctx, PathQuestion question, Json shown) {
    // No bridge means nobody to ask, which is answered as a cancel, not an error.
    if (bridge_ == nullptr) return std::string();
    shown["folder"] = question.folder;
    shown["filters"] = FiltersJson(question.filters);
    for (;;) {
      auto answer = bridge_->Ask(ctx, "path", shown);
      // A call that ended took its dialog with it: cancelled, as a closed native dialog.
      if (!answer) return std::string();
      // An answer that is missing or not text, such as JSON null, is a cancel.
      if (!*answer || !(*answer)->is_string()) return std::string();
      TypedPath read = ReadTypedPath(question, (*answer)->get<std::string>());
      if (!read.path.empty()) return read.path;
      // Overwritten on each round, even with empty text, so consent to replace lasts for the next
      // answer only: existing a.sql, then existing b.sql, then a.sql asks about a.sql again.
      question.replace = read.replace;
      shown["notice"] = read.notice;
      shown["typed"] = (*answer)->get<std::string>();
    }
  }

  Bridge* bridge_;
};

// Fails instead of returning empty text, which callers would take for a cancel.
class NoDialogs final : public Dialogs {
 public:
  Result<std::string> OpenFile(const Context&, const OpenFileOptions&) override {
    return Fail("file dialogs need a window or a page to show them");
  }
  Result<std::string> SaveFile(const Context&, const SaveFileOptions&) override {
    return Fail("file dialogs need a window or a page to show them");
  }
};

}  // namespace

// Fills either path or notice, never both; replace is set only along with the notice about an
// existing file.
TypedPath ReadTypedPath(const PathQuestion& question, std::string_view typed) {
  if (typed.empty()) return {.notice = "Type the path of a file."};
  // The system reads a path only up to a NUL: it would name another file than the one shown.
  if (typed.find('\0') != std::string_view::npos) return {.notice = "A path cannot contain a NUL character."};
  std::string text(typed);
  // Only "~" and "~/" stand for the home folder: with /home/u, "~/q.sql" becomes /home/u/q.sql,
  // while "~x" is an ordinary relative name.
  if (text == "~" || text.starts_with("~/")) text = HomeFolder() + text.substr(1);
  fs::path path(text);
  if (path.is_relative()) path = fs::path(question.folder) / path;
  // Works on the text alone, without touching the disk: "a/../q.sql" and "./q.sql" both end as
  // q.sql in the folder, so they compare equal in the replace check below.
  path = path.lexically_normal();
  const std::string shown = path.string();
  const std::string name = path.filename().string();
  // A trailing slash survives normalizing and leaves no file name, so "docs/" is refused even when
  // no such folder exists.
  if (name.empty()) return {.notice = fmt::format("{} is a folder; type a file name after it.", shown)};

  std::error_code error;
  // Follows symbolic links and reports failure through error instead of throwing; the one result
  // serves both the folder and the existence tests.
  const fs::file_status status = fs::status(path, error);
  if (fs::is_directory(status)) return {.notice = fmt::format("{} is a folder; type a file name after it.", shown)};
  if (!question.save) {
    if (!fs::exists(status)) return {.notice = fmt::format("No file at {}.", shown)};
    // Filters bind only when opening; a save may use a name outside them.
    if (!Matches(question.filters, name)) {
      return {.notice = fmt::format("Choose a file of the kind asked for: {}.", FilterText(question.filters))};
    }
    return {.path = shown};
  }
  const fs::path folder = path.parent_path();
  if (!fs::is_directory(folder, error)) return {.notice = fmt::format("No folder {}.", folder.string())};
  // The first answer naming an existing file returns it in replace; Run puts that into the
  // question, so the same path given again passes.
  if (fs::exists(status) && shown != question.replace) {
    return {.notice = fmt::format("{} already exists. Save again to replace it.", name), .replace = shown};
  }
  return {.path = shown};
}

std::unique_ptr<Dialogs> NewPageDialogs(Bridge* bridge) { return std::make_unique<PageDialogs>(bridge); }

std::unique_ptr<Dialogs> NewNativeDialogs(App* app) {
  // Headless, the module was never opened, and nothing here may open it.
  if (const DesktopModule* module = LoadedDesktop()) return module->new_dialogs(app);
  // The dialogs keep a plain pointer to the application's bridge, so they must not be used after
  // the application is gone.
  if (app != nullptr) return NewPageDialogs(&app->GetBridge());
  return std::make_unique<NoDialogs>();
}

}  // namespace brume::shell
