/*
 * Asks for a password in a modal GTK dialog on behalf of a thread that is not the GTK one. The
 * caller and the GTK thread share a reference-counted PromptState: AskPassword fills in the
 * prompt, queues Show on the default main context and sleeps on the state's condition variable.
 * The dialog's signal handlers end in Record, which stores the answer under mu and wakes the
 * caller. If the caller's context ends first, either Show finds cancel_requested and builds
 * nothing, or the caller queues Close and waits until Record has run.
 */
#include "auth/password_dialog.h"

#include <gtk/gtk.h>
#include <string.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "auth/authenticator.h"

namespace brume::auth {

namespace {

// The waiting caller, the queued idle sources and the signal handlers each hold their own
// StatePtr, so the state lives until the last of them lets go. The caller may return while Show is
// still queued.
struct PromptState {
  PasswordPrompt prompt;  // read-only once queued

  std::mutex mu;
  std::condition_variable cv;
  // Guarded by mu.
  bool shown = false;             // the dialog was created
  // Settles the race with Show together with shown: both are read and written under mu, so either
  // Show sees the request or the caller sees that a dialog is coming.
  bool cancel_requested = false;  // the caller's context ended
  bool answered = false;          // OK, Cancel, closed or destroyed
  bool accepted = false;
  std::string password;
  bool closed = false;  // the dialog no longer exists (or never will)

  // Only touched on the GTK thread.
  GtkWidget* dialog = nullptr;
  // Belongs to the dialog's widget tree and is cleared together with dialog, whose null value
  // tells the handlers and Close that the answer is already recorded.
  GtkWidget* entry = nullptr;
};

using StatePtr = std::shared_ptr<PromptState>;

void DeleteStatePtr(gpointer data) { delete static_cast<StatePtr*>(data); }
// Borrows the state without taking a reference; the source or signal connection that owns data
// keeps it alive during the call.
PromptState& StateOf(gpointer data) { return **static_cast<StatePtr*>(data); }

// Overwrites the characters before clear(), which resets the length but need not touch the bytes.
// explicit_bzero is not dropped as a dead store, as a plain memset may be.
void Wipe(std::string& text) {
  explicit_bzero(text.data(), text.size());
  text.clear();
}

// The first answer stands; a later call would only mark the prompt closed. Everything changes
// under one lock, so a waiter that sees answered also sees the matching accepted and password.
void Record(PromptState& state, bool accepted, const std::string& password) {
  std::lock_guard lock(state.mu);
  if (!state.answered) {
    state.answered = true;
    state.accepted = accepted;
    state.password = password;
  }
  state.closed = true;
  state.cv.notify_all();
}

// Closes the dialog with an answer; runs on the GTK thread.
void Finish(PromptState& state, bool accepted) {
  std::string password;
  if (accepted && state.entry != nullptr) {
    password = gtk_entry_get_text(GTK_ENTRY(state.entry));
    gtk_entry_set_text(GTK_ENTRY(state.entry), "");  // the entry wipes its old text
  }
  // The pointers are cleared before gtk_widget_destroy because that call emits "destroy" from
  // inside this function: OnDestroy then finds dialog null and does not record a second outcome.
  GtkWidget* dialog = state.dialog;
  state.dialog = nullptr;
  state.entry = nullptr;
  Record(state, accepted, password);
  Wipe(password);
  if (dialog != nullptr) gtk_widget_destroy(dialog);
}

// Closing the window arrives here with a response code other than GTK_RESPONSE_OK, so it counts as
// a refusal just like Cancel.
void OnResponse(GtkDialog*, gint response, gpointer data) {
  PromptState& state = StateOf(data);
  if (state.dialog != nullptr) Finish(state, response == GTK_RESPONSE_OK);
}

// Destroyed from elsewhere (its parent window closed, the program quitting): a dismissal.
void OnDestroy(GtkWidget*, gpointer data) {
  PromptState& state = StateOf(data);
  if (state.dialog == nullptr) return;
  state.dialog = nullptr;
  state.entry = nullptr;
  Record(state, false, std::string());
}

// Returns null when none of the program's windows has the focus; Show then centres the dialog on
// the screen. g_list_free releases the list alone, not the windows in it.
GtkWindow* ActiveWindow() {
  GList* windows = gtk_window_list_toplevels();
  GtkWindow* active = nullptr;
  for (GList* item = windows; item != nullptr; item = item->next) {
    if (gtk_window_is_active(GTK_WINDOW(item->data))) active = GTK_WINDOW(item->data);
  }
  g_list_free(windows);
  return active;
}

GtkWidget* WrappedLabel(const char* markup) {
  GtkWidget* label = gtk_label_new(nullptr);
  gtk_label_set_markup(GTK_LABEL(label), markup);
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 48);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  return label;
}

// format must hold exactly one %s. The text is escaped and the format is not, so a user named
// "a<b" is inserted as "a&lt;b" and displayed as typed instead of breaking the markup.
void AddMarkupLabel(GtkWidget* box, const char* format, const std::string& text) {
  char* markup = g_markup_printf_escaped(format, text.c_str());
  gtk_box_pack_start(GTK_BOX(box), WrappedLabel(markup), FALSE, FALSE, 0);
  g_free(markup);
}

// Runs once as an idle source: G_SOURCE_REMOVE makes GLib drop the source and release its state
// reference through DeleteStatePtr.
gboolean Show(gpointer data) {
  PromptState& state = StateOf(data);
  {
    std::lock_guard lock(state.mu);
    if (state.cancel_requested) {
      state.answered = true;
      state.closed = true;
      state.cv.notify_all();
      return G_SOURCE_REMOVE;
    }
    // Set before the dialog exists, which is harmless: a Close queued from now on runs on this
    // same thread, so only after Show has returned.
    state.shown = true;
  }
  // With a parent, the dialog is destroyed along with that window, which is one way to reach
  // OnDestroy without a response.
  GtkWindow* parent = ActiveWindow();
  GtkWidget* dialog = gtk_dialog_new_with_buttons(
      "Brume", parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), "_Cancel",
      GTK_RESPONSE_CANCEL, "_OK", GTK_RESPONSE_OK, nullptr);
  gtk_widget_set_name(dialog, kPasswordDialogName);
  gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_position(GTK_WINDOW(dialog), parent ? GTK_WIN_POS_CENTER_ON_PARENT : GTK_WIN_POS_CENTER);
  gtk_window_set_icon_name(GTK_WINDOW(dialog), "dialog-password");
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);

  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
  gtk_container_set_border_width(GTK_CONTAINER(row), 12);
  gtk_box_pack_start(GTK_BOX(row), gtk_image_new_from_icon_name("dialog-password", GTK_ICON_SIZE_DIALOG), FALSE, FALSE,
                     0);
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
  gtk_box_pack_start(GTK_BOX(row), column, TRUE, TRUE, 0);
  AddMarkupLabel(column, "<b>%s</b>", state.prompt.reason);
  AddMarkupLabel(column, "Enter the password for %s to allow this.", state.prompt.user);
  if (!state.prompt.notice.empty())
    AddMarkupLabel(column, "<span foreground=\"#c01c28\">%s</span>", state.prompt.notice);
  GtkWidget* entry = gtk_entry_new();
  gtk_entry_set_visibility(GTK_ENTRY(entry), FALSE);
  gtk_entry_set_input_purpose(GTK_ENTRY(entry), GTK_INPUT_PURPOSE_PASSWORD);
  // Enter in the entry triggers the default response set above, so it acts as OK.
  gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
  gtk_entry_set_placeholder_text(GTK_ENTRY(entry), "Password");
  gtk_box_pack_start(GTK_BOX(column), entry, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), row, TRUE, TRUE, 0);

  state.dialog = dialog;
  state.entry = entry;
  // Each handler holds its own reference on the state, dropped with the connection.
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(OnResponse), new StatePtr(*static_cast<StatePtr*>(data)),
      [](gpointer p, GClosure*) { DeleteStatePtr(p); }, GConnectFlags(0));
  g_signal_connect_data(
      dialog, "destroy", G_CALLBACK(OnDestroy), new StatePtr(*static_cast<StatePtr*>(data)),
      [](gpointer p, GClosure*) { DeleteStatePtr(p); }, GConnectFlags(0));
  gtk_widget_show_all(dialog);
  gtk_widget_grab_focus(entry);
  gtk_window_present(GTK_WINDOW(dialog));
  return G_SOURCE_REMOVE;
}

// The user may have answered between the request and this call; dialog is then null and the
// recorded answer is left alone.
gboolean Close(gpointer data) {
  PromptState& state = StateOf(data);
  if (state.dialog != nullptr) Finish(state, false);
  return G_SOURCE_REMOVE;
}

// Queues fn on the default main context, which the GTK thread iterates. An idle source
// always queues: g_main_context_invoke would run fn right here, on the wrong thread, at a
// moment when no loop owns the context.
void RunOnGtkThread(GSourceFunc fn, const StatePtr& state) {
  g_idle_add_full(G_PRIORITY_DEFAULT, fn, new StatePtr(state), DeleteStatePtr);
}

}  // namespace

Result<std::string> AskPassword(const Context& ctx, const PasswordPrompt& prompt) {
  if (ctx.Done()) return Fail(kErrCancelled);
  // On the GTK thread itself the wait below would stall the loop that must answer it.
  if (g_main_context_is_owner(g_main_context_default())) return Fail(kErrUnavailable);

  auto state = std::make_shared<PromptState>();
  state->prompt = prompt;
  // The lock is taken only to order the wake-up: without it the notification could fall between
  // the waiter's check of its condition and its going to sleep, and be lost.
  CancelHook hook = ctx.OnCancel([state] {
    std::lock_guard lock(state->mu);
    state->cv.notify_all();
  });
  RunOnGtkThread(Show, state);

  std::unique_lock lock(state->mu);
  state->cv.wait(lock, [&] { return state->answered || ctx.Done(); });
  if (!state->answered) {
    state->cancel_requested = true;
    // When shown is still false, Show has yet to run and will see cancel_requested, so there is no
    // dialog to wait for; the queued source keeps the state alive after this function returns.
    if (state->shown) {
      lock.unlock();
      RunOnGtkThread(Close, state);
      lock.lock();
      state->cv.wait(lock, [&] { return state->closed; });
    }
  }
  std::string password = state->password;
  Wipe(state->password);
  // OK may have been pressed after the context ended but before Close ran. The context check turns
  // that late answer into a cancellation too, and the password is wiped instead of returned.
  if (!state->accepted || ctx.Done()) {
    Wipe(password);
    return Fail(kErrCancelled);
  }
  return password;
}

}  // namespace brume::auth
