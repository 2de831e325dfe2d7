/*
 * Tests the password prompt from end to end: a real GTK dialog on a private X display, with PAM
 * services supplied by a fixture. Three threads take part. Authenticate blocks on one started for
 * the call, the dialog lives on the GTK thread, and the test thread plays the user by posting work
 * to the GTK thread and waiting for it. A test starts a call, waits for its dialog, answers or
 * ends it, and then collects the result. GTK objects are touched on the GTK thread, and the
 * display is started once and shared by all dialog tests.
 */
#include "auth/authenticator.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "auth/pam.h"
#include "auth/pam_fixture.h"
#include "auth/password_dialog.h"

extern char** environ;

namespace brume::auth {
namespace {

using namespace std::chrono_literals;

// Options without an ask function leave no way to prompt, so the call fails at once as
// unavailable.
TEST(Authenticator, WithoutPromptIsUnavailable) {
  System headless(SystemOptions{});
  EXPECT_FALSE(headless.Available());
  auto result = headless.Authenticate(Context::Background(), "Approve");
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().Is(kErrUnavailable));
  EXPECT_EQ(result.error().Message(), "authentication unavailable");

  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  // With a context that has already ended, cancellation is reported ahead of the missing prompt.
  auto cancelled = headless.Authenticate(ctx, "Approve");
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_TRUE(cancelled.error().Is(kErrCancelled));
  EXPECT_EQ(cancelled.error().Message(), "authentication cancelled");
}

// A private X display (Xvfb) with a GTK main loop on a thread of its own, started on first
// use and stopped when the test program ends.
class GtkDisplay : public ::testing::Environment {
 public:
  static GtkDisplay& Get() {
    // The initialiser of a static local runs once, so later calls reuse the same display, or the
    // same error if the start failed.
    static GtkDisplay* display = [] {
      auto* d = new GtkDisplay();
      ::testing::AddGlobalTestEnvironment(d);  // owns it; TearDown stops everything
      d->Start();
      return d;
    }();
    return *display;
  }

  // Empty when the display is ready; otherwise it says which step of the start failed.
  const std::string& Error() const { return error_; }

  // Runs fn on the GTK thread and waits for it.
  template <class F>
  auto Run(F fn) -> decltype(fn()) {
    using T = decltype(fn());
    // g_idle_add takes a plain C callback and one pointer, so the task goes on the heap and the
    // callback deletes it. The future brings back the result or an exception. Never call Run from
    // the GTK thread: it would wait for work that only that thread can do.
    auto task = new std::packaged_task<T()>(std::move(fn));
    auto future = task->get_future();
    g_idle_add(
        [](gpointer data) -> gboolean {
          auto* t = static_cast<std::packaged_task<T()>*>(data);
          (*t)();
          delete t;
          return G_SOURCE_REMOVE;
        },
        task);
    return future.get();
  }

  void TearDown() override {
    if (gtk_thread_.joinable()) {
      // gtk_main_quit has to be called from inside the running loop, so it is posted there like
      // any other work.
      g_idle_add(
          [](gpointer) -> gboolean {
            gtk_main_quit();
            return G_SOURCE_REMOVE;
          },
          nullptr);
      gtk_thread_.join();
    }
    // The server is stopped after the GTK thread has ended, because GDK ends the whole process
    // when it loses its X connection.
    if (xvfb_ > 0) {
      kill(xvfb_, SIGTERM);
      waitpid(xvfb_, nullptr, 0);
      xvfb_ = 0;
    }
  }

 private:
  void Start() {
    int fds[2];
    if (pipe(fds) != 0) {
      error_ = "pipe failed";
      return;
    }
    // Only the read end is closed on exec. The write end must stay open in Xvfb, which is told its
    // number through -displayfd and reports the chosen display there.
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    std::string fd = std::to_string(fds[1]);
    const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "1024x768x24", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    int rc = posix_spawnp(&xvfb_, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's copy closed, an Xvfb that dies early shows as end of file at once instead
    // of as a ten-second wait.
    close(fds[1]);
    if (rc != 0) {
      error_ = "cannot start Xvfb (Debian package xvfb)";
      close(fds[0]);
      return;
    }
    // Xvfb picks a free display and writes its number and a newline, for example "99\n". It is
    // read byte by byte up to the newline, waiting at most ten seconds for each byte.
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c;
    while (poll(&p, 1, 10000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) {
      error_ = "Xvfb reported no display";
      return;
    }
    // The environment has to be complete before the GTK thread starts, because gtk_init_check
    // reads it. The backend is forced to X11 so that a Wayland session on the machine is not used
    // instead.
    setenv("DISPLAY", (":" + number).c_str(), 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("GDK_BACKEND", "x11", 1);
    std::promise<bool> ready;
    auto started = ready.get_future();
    // Initialisation and main loop run on the same thread, as GTK requires. The promise hands over
    // the outcome before the loop starts, since gtk_main does not return until the end.
    gtk_thread_ = std::thread([&ready] {
      bool ok = gtk_init_check(nullptr, nullptr);
      ready.set_value(ok);
      if (ok) gtk_main();
    });
    if (!started.get()) {
      // The thread has no loop to run in this case and ends by itself. Joining it here also tells
      // TearDown that there is nothing to quit.
      gtk_thread_.join();
      error_ = "gtk_init failed on the Xvfb display";
    }
  }

  pid_t xvfb_ = 0;
  std::thread gtk_thread_;
  std::string error_;
};

// Lists the widget and everything below it, parents before children. gtk_container_forall also
// visits the internal children that gtk_container_foreach leaves out. Call it on the GTK thread.
void CollectWidgets(GtkWidget* widget, std::vector<GtkWidget*>& out) {
  out.push_back(widget);
  if (GTK_IS_CONTAINER(widget)) {
    gtk_container_forall(
        GTK_CONTAINER(widget),
        [](GtkWidget* child, gpointer data) { CollectWidgets(child, *static_cast<std::vector<GtkWidget*>*>(data)); },
        &out);
  }
}

class PasswordDialogTest : public ::testing::Test {
 protected:
  // The first test to get here starts the display; if that failed, every dialog test fails with
  // the reason.
  void SetUp() override { ASSERT_EQ(Display().Error(), "") << "the dialog tests need a display"; }

  static GtkDisplay& Display() { return GtkDisplay::Get(); }

  // The service name selects one of the fixture's PAM configurations, which are looked up in its
  // own directory instead of the system's.
  System MakeSystem(const char* service) {
    return System(SystemOptions{.ask = AskPassword, .pam_service = service, .pam_confdir = services_.Dir()});
  }

  // Prompts on screen (mapped), on the GTK thread.
  static std::vector<GtkWidget*> Dialogs() { return Display().Run(DialogsOnGtkThread); }

  // Kept apart from Dialogs so that code already running on the GTK thread can use it; a nested
  // Run would wait forever.
  static std::vector<GtkWidget*> DialogsOnGtkThread() {
    {
      std::vector<GtkWidget*> found;
      GList* windows = gtk_window_list_toplevels();
      for (GList* item = windows; item != nullptr; item = item->next) {
        auto* widget = GTK_WIDGET(item->data);
        if (gtk_widget_get_mapped(widget) && std::string(gtk_widget_get_name(widget)) == kPasswordDialogName)
          found.push_back(widget);
      }
      // The list belongs to the caller but the windows in it do not, so only the list is freed.
      g_list_free(windows);
      return found;
    }
  }

  // A prompt that no earlier call returned: an answered one stays on screen for a moment
  // (a button activated by Enter is shown pressed before it clicks).
  static GtkWidget* WaitForDialog() {
    for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
      // Finding a prompt and marking it happen in one Run, so the dialog cannot go away in
      // between. Any non-null pointer would do as the mark.
      GtkWidget* fresh = Display().Run([] {
        for (GtkWidget* dialog : DialogsOnGtkThread()) {
          if (g_object_get_data(G_OBJECT(dialog), "brume-test-seen") == nullptr) {
            g_object_set_data(G_OBJECT(dialog), "brume-test-seen", dialog);
            return dialog;
          }
        }
        return static_cast<GtkWidget*>(nullptr);
      });
      if (fresh != nullptr) return fresh;
      std::this_thread::sleep_for(10ms);
    }
    // Null after ten seconds without a new prompt; callers check for it before they touch the
    // dialog.
    return nullptr;
  }

  // The text of every label, one per line, so a test can search it without knowing the layout.
  static std::string Texts(GtkWidget* dialog) {
    return Display().Run([dialog] {
      std::vector<GtkWidget*> widgets;
      CollectWidgets(dialog, widgets);
      std::string text;
      for (auto* w : widgets) {
        if (GTK_IS_LABEL(w)) text += std::string(gtk_label_get_text(GTK_LABEL(w))) + "\n";
      }
      return text;
    });
  }

  // Types the password and presses Enter, which answers with the default button.
  static void TypeAndEnter(GtkWidget* dialog, const std::string& password) {
    Display().Run([dialog, password] {
      std::vector<GtkWidget*> widgets;
      CollectWidgets(dialog, widgets);
      for (auto* w : widgets) {
        if (GTK_IS_ENTRY(w)) {
          gtk_entry_set_text(GTK_ENTRY(w), password.c_str());
          // Activating the entry is what Enter does. Only the first entry found is used.
          gtk_widget_activate(w);
          return;
        }
      }
      ADD_FAILURE() << "no password entry";
    });
  }

  // The button is looked up by its response id, so the test depends neither on its label nor on
  // its position.
  static void ClickButton(GtkWidget* dialog, int response) {
    Display().Run([dialog, response] {
      gtk_button_clicked(GTK_BUTTON(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response)));
    });
  }

  // Authenticate blocks until the prompt is answered, so it runs on another thread. The system is
  // captured by reference and must outlive the future; the context and the reason are copied.
  static std::future<Result<void>> Start(const System& system, const Context& ctx, std::string reason) {
    return std::async(std::launch::async, [&system, ctx, reason] { return system.Authenticate(ctx, reason); });
  }

  // Turns a hang into a test failure after ten seconds. The result is moved out of the future, so
  // call this once for each Start.
  static Result<void> Finished(std::future<Result<void>>& future) {
    if (future.wait_for(10s) != std::future_status::ready) {
      ADD_FAILURE() << "Authenticate did not return";
      return {};
    }
    return future.get();
  }

  testing::PamServices services_;
};

// One call shows two prompts: the first without an error text, the second with it after the wrong
// password. The right password then ends the call and leaves no prompt on screen.
TEST_F(PasswordDialogTest, RightPasswordApprovesAfterAWrongOne) {
  System system = MakeSystem("brume-password");
  EXPECT_TRUE(system.Available());
  auto pending = Start(system, Context::Background(), "Export \"Prod\" with passwords");

  GtkWidget* first = WaitForDialog();
  ASSERT_NE(first, nullptr);
  std::string texts = Texts(first);
  EXPECT_NE(texts.find("Export \"Prod\" with passwords"), std::string::npos) << texts;
  EXPECT_NE(texts.find("Enter the password for " + *CurrentUser() + " to allow this."), std::string::npos) << texts;
  EXPECT_EQ(texts.find("Incorrect password"), std::string::npos);
  TypeAndEnter(first, "open says me");

  GtkWidget* second = WaitForDialog();
  ASSERT_NE(second, nullptr);
  EXPECT_NE(Texts(second).find("Incorrect password — try again."), std::string::npos) << Texts(second);
  TypeAndEnter(second, testing::kRightPassword);

  auto result = Finished(pending);
  EXPECT_TRUE(result.has_value()) << result.error().Message();
  EXPECT_TRUE(Dialogs().empty());
}

// Each round answers a fresh prompt with nothing typed. After the third the call gives up with
// PAM's own message, which must not be mistaken for a cancelled or an unavailable prompt.
TEST_F(PasswordDialogTest, ThreeWrongPasswordsFailWithTheSystemText) {
  System system = MakeSystem("brume-deny");
  auto pending = Start(system, Context::Background(), "Approve");
  for (int attempt = 0; attempt < 3; attempt++) {
    GtkWidget* dialog = WaitForDialog();
    ASSERT_NE(dialog, nullptr) << attempt;
    ClickButton(dialog, GTK_RESPONSE_OK);
  }
  auto result = Finished(pending);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().Message(), "Authentication failure");
  EXPECT_FALSE(result.error().Is(kErrCancelled));
  EXPECT_FALSE(result.error().Is(kErrUnavailable));
}

// Three ways for a dialog to go away without an answer, all of which must end the call as
// cancelled. In the last one the widget is destroyed from outside, so no button response comes
// first.
TEST_F(PasswordDialogTest, DismissingCancels) {
  System system = MakeSystem("brume-permit");
  enum Way { kCancelButton, kWindowClosed, kDestroyed };
  for (Way way : {kCancelButton, kWindowClosed, kDestroyed}) {
    auto pending = Start(system, Context::Background(), "Approve");
    GtkWidget* dialog = WaitForDialog();
    ASSERT_NE(dialog, nullptr);
    switch (way) {
      case kCancelButton: ClickButton(dialog, GTK_RESPONSE_CANCEL); break;
      // As the window manager's close button does.
      case kWindowClosed: Display().Run([dialog] { gtk_window_close(GTK_WINDOW(dialog)); }); break;
      // As when its parent window goes away.
      case kDestroyed: Display().Run([dialog] { gtk_widget_destroy(dialog); }); break;
    }
    auto result = Finished(pending);
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().Is(kErrCancelled)) << result.error().Message();
    EXPECT_TRUE(Dialogs().empty());
  }
}

TEST_F(PasswordDialogTest, EndOfContextClosesThePrompt) {
  System system = MakeSystem("brume-permit");
  {
    auto [ctx, cancel] = WithCancel(Context::Background());
    auto pending = Start(system, ctx, "Approve");
    // Waiting for the prompt first makes sure that cancel meets an open dialog and not a call that
    // has yet to show one.
    ASSERT_NE(WaitForDialog(), nullptr);
    cancel();
    auto result = Finished(pending);
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().Is(kErrCancelled));
    EXPECT_TRUE(Dialogs().empty());  // closed before Authenticate returned
  }
  {
    // The prompt has to appear within these 300 ms. An expired deadline is reported as cancelled,
    // the same as an explicit cancel.
    auto [ctx, cancel] = WithTimeout(Context::Background(), 300ms);
    auto pending = Start(system, ctx, "Approve");
    ASSERT_NE(WaitForDialog(), nullptr);
    auto result = Finished(pending);
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().Is(kErrCancelled));
    EXPECT_TRUE(Dialogs().empty());
  }
}

// A context that ended before the call must not even flash a prompt, so Authenticate can be called
// directly here without anyone to answer it.
TEST_F(PasswordDialogTest, EndedContextShowsNothing) {
  System system = MakeSystem("brume-permit");
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  auto result = system.Authenticate(ctx, "Approve");
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().Is(kErrCancelled));
  Display().Run([] { return 0; });  // anything queued for the GTK thread has run by now
  EXPECT_TRUE(Dialogs().empty());
}

}  // namespace
}  // namespace brume::auth
