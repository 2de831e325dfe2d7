// Desktop windows: GTK 3 windows holding WebKitGTK views of the embedded interface.
//
// Contract with the page (frontend/src/bridge), the same frames as the WebSocket transport
// (see bridge.h):
//   - The interface is served from memory at brume://app/ (a secure origin, so local storage
//     survives restarts and is shared by every window).
//   - The page sends a frame by posting its JSON text:
//       window.webkit.messageHandlers.brume.postMessage(JSON.stringify(frame))
//   - The back end delivers answers and events by calling, in the page,
//       window.__brumeReceive(frame)
//     with the frame as an object; the page defines that function before its first call.
//     Events that arrive before it exists are dropped.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "assets.h"
#include "shell/desktop/desktop_menu.h"
#include "shell/variants.h"

namespace brume::shell {
namespace {

constexpr char kOrigin[] = "brume://app";

GdkRGBA ToGdk(Rgba c) { return GdkRGBA{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0}; }

// The thread that made the application (the one GTK was started on); only it touches widgets.
std::thread::id g_gtk_thread;

// Runs fn on the GTK thread: at once when called there, else from its main loop. Another
// thread always queues: g_main_context_invoke would run fn on the caller's thread whenever no
// loop owns the context (before the loop starts, and while the application shuts down after
// it), so a page's late call would paint windows that are being destroyed. What is still
// queued when the loop has ended never runs.
void RunOnMain(std::function<void()> fn) {
  if (std::this_thread::get_id() == g_gtk_thread) {
    fn();
    return;
  }
  auto* heap = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

class DesktopApp;

// The page currently loaded in one view; a new page load gets a new peer, so answers to the
// calls of a page that went away are dropped.
class ViewPeer : public Peer, public std::enable_shared_from_this<ViewPeer> {
 public:
  explicit ViewPeer(WebKitWebView* view) : view_(view) {}

  void Send(std::string frame) override {
    RunOnMain([self = shared_from_this(), frame = std::move(frame)] {
      if (self->view_ == nullptr) return;
      std::string script = "window.__brumeReceive && window.__brumeReceive(" + frame + ");";
      webkit_web_view_evaluate_javascript(self->view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
    });
  }

  // GTK thread only.
  void Forget() { view_ = nullptr; }

 private:
  WebKitWebView* view_;  // touched only on the GTK thread
};

struct Window {
  DesktopApp* app = nullptr;
  WindowOptions options;
  GtkWidget* window = nullptr;
  GtkWidget* box = nullptr;  // the menu bar above the view
  WebKitWebView* view = nullptr;
  GtkCssProvider* css = nullptr;
  std::shared_ptr<ViewPeer> peer;
};

class DesktopApp : public App {
 public:
  DesktopApp(AppOptions options, std::unique_ptr<SingleInstance> instance)
      : options_(std::move(options)), instance_(std::move(instance)) {
    g_gtk_thread = std::this_thread::get_id();
    g_set_application_name(options_.name.c_str());
    auto web_root = options_.data_root / "webview";
    std::string data_dir = (web_root / "data").string();
    std::string cache_dir = (web_root / "cache").string();
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
    context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    webkit_web_context_register_uri_scheme(context_, "brume", ServeAsset, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, "brume");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "brume");
  }

  ~DesktopApp() override {
    if (context_ != nullptr) g_object_unref(context_);
  }

  Bridge& GetBridge() override { return bridge_; }

  void OpenWindow(WindowOptions options) override {
    Post([this, options = std::move(options)]() mutable { Create(std::move(options)); });
  }

  void ShowWindow(std::string_view name) override {
    Post([this, name = std::string(name)] {
      if (Window* w = Find(name)) gtk_widget_show(w->window);
    });
  }

  void HideWindow(std::string_view name) override {
    Post([this, name = std::string(name)] {
      if (Window* w = Find(name)) gtk_widget_hide(w->window);
    });
  }

  void FocusWindow(std::string_view name) override {
    Post([this, name = std::string(name)] {
      if (Window* w = Find(name)) gtk_window_present(GTK_WINDOW(w->window));
    });
  }

  void SetBackground(Rgba colour) override {
    Post([this, colour] {
      for (auto& [name, w] : windows_) Paint(w, colour);
    });
  }

  void SetClipboardText(std::string_view text) override {
    RunOnMain([text = std::string(text)] {
      gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(), static_cast<gint>(text.size()));
    });
  }

  void SetApplicationMenu(Menu menu) override {
    Post([this, menu = std::move(menu)]() mutable {
      if (has_menu_) return;  // built once: the items' handlers must stay where they are
      app_menu_ = std::move(menu);
      has_menu_ = true;
      for (auto& [name, w] : windows_) AddMenuBar(w);
    });
  }

  void SetStatusItem(std::string icon_png, Menu menu, std::string tooltip) override {
    Post([this, icon = std::move(icon_png), menu = std::move(menu), tooltip = std::move(tooltip)]() mutable {
      if (!status_) {
        std::filesystem::path folder = options_.data_root / "icons";
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        g_file_set_contents((folder / "brume-status.png").c_str(), icon.data(), gssize(icon.size()), nullptr);
        status_ = std::make_unique<StatusItem>("dev.brume.app", folder.string());
      }
      status_->Update(std::move(menu), tooltip);
    });
  }

  void HideFocusedWindow() override {
    Post([this] {
      for (auto& [name, w] : windows_) {
        if (gtk_window_is_active(GTK_WINDOW(w->window))) gtk_widget_hide(w->window);
      }
    });
  }

  bool Dispatch(std::function<void()> fn) override { return Post(std::move(fn)); }

  void OnStarted(std::function<void()> fn) override {
    Post([this, fn = std::move(fn)] { started_.push_back(fn); });
  }

  Result<void> Run() override {
    // The loop has started once this first idle callback runs.
    g_idle_add(
        [](gpointer data) -> gboolean {
          auto* self = static_cast<DesktopApp*>(data);
          auto started = std::move(self->started_);
          for (auto& fn : started) fn();
          return G_SOURCE_REMOVE;
        },
        this);
    if (!quit_requested_) gtk_main();
    // The windows go first, so no page sends anything while the rest shuts down.
    std::vector<GtkWidget*> open;
    open.reserve(windows_.size());
    for (auto& [name, w] : windows_) open.push_back(w->window);
    for (GtkWidget* widget : open) gtk_widget_destroy(widget);
    {
      std::lock_guard lock(post_mu_);
      loop_ended_ = true;
    }
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    if (options_.on_shutdown) options_.on_shutdown();
    bridge_.Close();
    return {};
  }

  void Quit() override {
    quit_requested_ = true;
    Post([] {
      if (gtk_main_level() > 0) gtk_main_quit();
    });
  }

 private:
  // RunOnMain for work that uses the application. Once the loop has ended, work from other
  // threads is dropped at once (a waiter's promise breaks) rather than queued where no loop
  // will reach it; a guard drops what a later loop (another application in this process)
  // would find still queued.
  bool Post(std::function<void()> fn) {
    if (std::this_thread::get_id() == g_gtk_thread) {
      fn();
      return true;
    }
    std::lock_guard lock(post_mu_);
    if (loop_ended_) return false;
    RunOnMain([alive = std::weak_ptr<int>(alive_), fn = std::move(fn)] {
      if (alive.lock()) fn();
    });
    return true;
  }

  Window* Find(const std::string& name) {
    auto it = windows_.find(name);
    return it == windows_.end() ? nullptr : it->second;
  }

  static void Paint(Window* w, Rgba colour) {
    // Menus and dialogs are drawn by the GTK theme: its dark variant under a dark page.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", colour != kLightBackground, nullptr);
    GdkRGBA rgba = ToGdk(colour);
    webkit_web_view_set_background_color(w->view, &rgba);
    std::string css = fmt::format("window {{ background-color: rgba({},{},{},{}); }}", colour.r, colour.g, colour.b,
                                  colour.a / 255.0);
    gtk_css_provider_load_from_data(w->css, css.c_str(), -1, nullptr);
  }

  void Create(WindowOptions options) {
    if (windows_.contains(options.name)) {
      gtk_window_present(GTK_WINDOW(windows_[options.name]->window));
      return;
    }
    auto* w = new Window();
    w->app = this;
    w->options = std::move(options);
    w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(w->window);
    gtk_window_set_title(window, w->options.title.c_str());
    gtk_window_set_default_size(window, w->options.width, w->options.height);
    GdkGeometry hints{};
    hints.min_width = w->options.min_width;
    hints.min_height = w->options.min_height;
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-received::brume", G_CALLBACK(OnMessage), w);
    webkit_user_content_manager_register_script_message_handler(content, "brume");
    w->view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content, nullptr));
    g_object_unref(content);
    g_signal_connect(w->view, "decide-policy", G_CALLBACK(OnDecidePolicy), w);
    g_signal_connect(w->view, "load-changed", G_CALLBACK(OnLoadChanged), w);
    g_signal_connect(w->view, "create", G_CALLBACK(OnCreate), w);
    w->box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_end(GTK_BOX(w->box), GTK_WIDGET(w->view), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(w->window), w->box);
    if (has_menu_) AddMenuBar(w);

    w->css = gtk_css_provider_new();
    gtk_style_context_add_provider(gtk_widget_get_style_context(w->window), GTK_STYLE_PROVIDER(w->css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    Paint(w, w->options.background);

    g_signal_connect(w->window, "delete-event", G_CALLBACK(OnDelete), w);
    g_signal_connect(w->window, "destroy", G_CALLBACK(OnDestroy), w);
    windows_[w->options.name] = w;

    Attach(w);
    std::string uri = std::string(kOrigin) + (w->options.url.starts_with("/") ? "" : "/") + w->options.url;
    webkit_web_view_load_uri(w->view, uri.c_str());
    gtk_widget_show_all(w->window);
    gtk_window_present(window);
  }

  void AddMenuBar(Window* w) {
    GtkAccelGroup* accel = gtk_accel_group_new();
    gtk_window_add_accel_group(GTK_WINDOW(w->window), accel);
    g_object_unref(accel);
    GtkWidget* bar = BuildMenuBar(app_menu_, accel, [this, w](std::string_view role) { DoRole(w, role); });
    gtk_box_pack_start(GTK_BOX(w->box), bar, FALSE, FALSE, 0);
    gtk_widget_show_all(bar);
  }

  // The standard items the shell carries out itself, on the window whose menu was used.
  void DoRole(Window* w, std::string_view role) {
    static const std::map<std::string_view, const char*> editing = {
        {"undo", WEBKIT_EDITING_COMMAND_UNDO},
        {"redo", WEBKIT_EDITING_COMMAND_REDO},
        {"cut", WEBKIT_EDITING_COMMAND_CUT},
        {"copy", WEBKIT_EDITING_COMMAND_COPY},
        {"paste", WEBKIT_EDITING_COMMAND_PASTE},
        {"pasteAndMatchStyle", WEBKIT_EDITING_COMMAND_PASTE_AS_PLAIN_TEXT},
        {"delete", "Delete"},
        {"selectAll", WEBKIT_EDITING_COMMAND_SELECT_ALL},
    };
    GtkWindow* window = GTK_WINDOW(w->window);
    if (auto it = editing.find(role); it != editing.end()) {
      webkit_web_view_execute_editing_command(w->view, it->second);
    } else if (role == "minimize") {
      gtk_window_iconify(window);
    } else if (role == "zoom") {
      gtk_window_is_maximized(window) ? gtk_window_unmaximize(window) : gtk_window_maximize(window);
    } else if (role == "fullscreen") {
      GdkWindow* gdk = gtk_widget_get_window(w->window);
      bool full = gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
      full ? gtk_window_unfullscreen(window) : gtk_window_fullscreen(window);
    } else if (role == "quit") {
      Quit();
    } else if (role == "about") {
      gtk_show_about_dialog(window, "program-name", options_.name.c_str(), "comments", options_.description.c_str(),
                            "version", "0.1.0", nullptr);
    }
  }

  // A fresh peer for the page the view is about to show.
  void Attach(Window* w) {
    if (w->peer) {
      w->peer->Forget();
      bridge_.Detach(w->peer.get());
    }
    w->peer = std::make_shared<ViewPeer>(w->view);
    bridge_.Attach(w->peer);
  }

  static bool IsOurs(const char* uri) {
    std::string_view text = uri == nullptr ? "" : uri;
    return text == kOrigin || text.starts_with(std::string(kOrigin) + "/");
  }

  static void ServeAsset(WebKitURISchemeRequest* request, gpointer) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (path.empty() || path == "/") path = "/index.html";
    auto data = IsOurs(uri) ? assets::Find(path) : std::nullopt;
    std::string_view body = data ? *data : std::string_view("not found\n");
    std::string mime = data ? std::string(assets::MimeType(path)) : "text/plain";
    mime = mime.substr(0, mime.find(';'));
    // The table's bytes live as long as the program, so the stream need not copy them.
    GInputStream* stream = g_memory_input_stream_new_from_data(body.data(), static_cast<gssize>(body.size()), nullptr);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
    webkit_uri_scheme_response_set_content_type(response, mime.c_str());
    webkit_uri_scheme_response_set_status(response, data ? 200 : 404, nullptr);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  }

  static void OnMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* w = static_cast<Window*>(data);
    // Only our own pages may call; the view never leaves them, but check all the same.
    if (!IsOurs(webkit_web_view_get_uri(w->view))) return;
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0);
    if (text == nullptr) return;
    std::shared_ptr<Peer> peer = w->peer;
    w->app->bridge_.Receive(peer, text);
    g_free(text);
  }

  // The views show our interface and nothing else; links open through the system opener.
  static gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      return FALSE;
    }
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* req = webkit_navigation_action_get_request(action);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && IsOurs(webkit_uri_request_get_uri(req))) {
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }

  static GtkWidget* OnCreate(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  static void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (event == WEBKIT_LOAD_COMMITTED) w->app->Attach(w);
  }

  static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    return w->options.on_closing && w->options.on_closing() ? TRUE : FALSE;
  }

  static void OnDestroy(GtkWidget*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    DesktopApp* app = w->app;
    if (w->peer) {
      w->peer->Forget();
      app->bridge_.Detach(w->peer.get());
    }
    app->windows_.erase(w->options.name);
    g_object_unref(w->css);
    delete w;
  }

  AppOptions options_;
  std::unique_ptr<SingleInstance> instance_;
  Bridge bridge_;
  WebKitWebContext* context_ = nullptr;
  std::atomic<bool> quit_requested_ = false;

  // GTK thread only:
  std::map<std::string, Window*> windows_;
  Menu app_menu_;
  bool has_menu_ = false;
  std::unique_ptr<StatusItem> status_;
  std::vector<std::function<void()>> started_;
  std::shared_ptr<int> alive_ = std::make_shared<int>();

  std::mutex post_mu_;
  bool loop_ended_ = false;  // guarded by post_mu_
};

}  // namespace

std::unique_ptr<App> NewDesktopApp(AppOptions options, std::unique_ptr<SingleInstance> instance) {
  return std::make_unique<DesktopApp>(std::move(options), std::move(instance));
}

}  // namespace brume::shell
