// GTK file choosers for the Dialogs interface (in the desktop module).
#include "shell/dialogs.h"

#include <gtk/gtk.h>

#include <future>
#include <sstream>
#include <utility>

#include "shell/app.h"

namespace brume::shell {
namespace {

// Cuts each filter's patterns at ';' and skips empty pieces, so "*.sql;;*.txt" adds two patterns.
// The chooser takes over each new filter, which is why none is released here.
void AddFilters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const FileFilter& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    std::stringstream patterns(f.patterns);
    std::string pattern;
    while (std::getline(patterns, pattern, ';')) {
      if (!pattern.empty()) gtk_file_filter_add_pattern(filter, pattern.c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

// Runs the chooser modally on the window thread and returns the chosen path or "".
std::string RunChooser(GtkFileChooserNative* native) {
  std::string path;
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(native)) == GTK_RESPONSE_ACCEPT) {
    // The name comes as a newly allocated string, copied before it is freed. It is null for a
    // choice with no local path; path then stays empty, which callers read as cancelled.
    if (char* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(native))) {
      path = file;
      g_free(file);
    }
  }
  // The reference made by gtk_file_chooser_native_new ends here, chosen or cancelled, so callers
  // must not use native after this call.
  g_object_unref(native);
  return path;
}

class GtkDialogs final : public Dialogs {
 public:
  explicit GtkDialogs(App* app) : app_(app) {}

  Result<std::string> OpenFile(const Context&, const OpenFileOptions& options) override {
    return OnWindowThread([options] {
      GtkFileChooserNative* native =
          gtk_file_chooser_native_new(options.title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
      gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(native), FALSE);
      gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(native), options.can_create_directories);
      gtk_file_chooser_set_show_hidden(GTK_FILE_CHOOSER(native), options.show_hidden_files);
      AddFilters(GTK_FILE_CHOOSER(native), options.filters);
      return RunChooser(native);
    });
  }

  Result<std::string> SaveFile(const Context&, const SaveFileOptions& options) override {
    return OnWindowThread([options] {
      // The chooser shows one heading: message appears only when title is empty.
      std::string title = options.title.empty() ? options.message : options.title;
      GtkFileChooserNative* native =
          gtk_file_chooser_native_new(title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
      // Off by default in GTK; without it an existing file's name would be accepted with no
      // question.
      gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(native), TRUE);
      gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(native), options.can_create_directories);
      if (!options.default_filename.empty()) {
        gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(native), options.default_filename.c_str());
      }
      AddFilters(GTK_FILE_CHOOSER(native), options.filters);
      return RunChooser(native);
    });
  }

 private:
  template <class F>
  Result<std::string> OnWindowThread(F fn) {
    // Dispatch takes a std::function, which must be copyable, and a promise can only be moved;
    // sharing it lets the task hold it.
    auto promise = std::make_shared<std::promise<std::string>>();
    std::future<std::string> answer = promise->get_future();
    // With no application, or when Dispatch turns the task down, nothing would fill the promise,
    // so the call fails here instead of waiting. HeadlessApp, for one, refuses every task.
    if (app_ == nullptr || !app_->Dispatch([promise, fn = std::move(fn)] { promise->set_value(fn()); })) {
      return Fail("file dialogs need the desktop window");
    }
    try {
      return answer.get();
    } catch (const std::future_error&) {
      return Fail("the file dialog was closed with the application");  // the loop ended first
    }
  }

  // Not owned, and may be null: OnWindowThread then answers with an error.
  App* app_;
};

}  // namespace

std::unique_ptr<Dialogs> NewGtkDialogs(App* app) { return std::make_unique<GtkDialogs>(app); }

}  // namespace brume::shell
