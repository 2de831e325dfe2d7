/*
 * Turns Menu descriptions into GTK widgets, for a window's menu bar and for the status icon's
 * menu. Both paths meet in BuildItem, which calls BuildMenu for a submenu and so walks the tree to
 * any depth. Ordinary items hand GTK a pointer into the caller's Menu, so that Menu must stay in
 * place for as long as its widgets can be activated; role items carry their own copy of what they
 * need. A window supplies an accelerator group and a role handler, the status icon neither.
 */
#include "shell/desktop/desktop_menu.h"

#include <libayatana-appindicator/app-indicator.h>

#include <map>

namespace brume::shell {
namespace {

// "CmdOrCtrl+Shift+N" → Ctrl+Shift and the key's GDK value; 0 when it cannot be read.
bool ParseAccelerator(std::string_view text, guint* key, GdkModifierType* mods) {
  static const std::map<std::string_view, guint> named = {
      {"Return", GDK_KEY_Return}, {".", GDK_KEY_period},       {"\\", GDK_KEY_backslash},
      {"[", GDK_KEY_bracketleft}, {"]", GDK_KEY_bracketright}, {"F11", GDK_KEY_F11},
  };
  *key = 0;
  *mods = GdkModifierType(0);
  while (!text.empty()) {
    // Searching from index 1 lets a '+' in first place be the key itself: "Ctrl++" splits into
    // "Ctrl" and "+".
    size_t plus = text.find('+', 1);
    std::string_view part = text.substr(0, plus);
    text = plus == std::string_view::npos ? std::string_view() : text.substr(plus + 1);
    // A part with a '+' after it must be a modifier, even when nothing follows: "Ctrl+" sets the
    // mask, ends the loop with no key and is refused below.
    if (!text.empty() || plus != std::string_view::npos) {
      if (part == "CmdOrCtrl" || part == "Ctrl")
        *mods = GdkModifierType(*mods | GDK_CONTROL_MASK);
      else if (part == "Shift")
        *mods = GdkModifierType(*mods | GDK_SHIFT_MASK);
      else if (part == "Alt")
        *mods = GdkModifierType(*mods | GDK_MOD1_MASK);
      else
        return false;
      continue;
    }
    if (auto it = named.find(part); it != named.end())
      *key = it->second;
    else if (part.size() == 1)
      *key = gdk_keyval_to_lower(gdk_unicode_to_keyval(static_cast<unsigned char>(part[0])));
    else
      return false;
  }
  return *key != 0;
}

// A menu item whose accelerator is written as the page writes keys (GtkAccelLabel would put
// Shift before Ctrl); the accelerator itself is bound without being shown.
GtkWidget* ItemWithAccelText(const std::string& label, const std::string& accel_text) {
  GtkWidget* widget = gtk_menu_item_new();
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 16);
  GtkWidget* name = gtk_label_new(label.c_str());
  gtk_label_set_xalign(GTK_LABEL(name), 0);
  gtk_box_pack_start(GTK_BOX(box), name, TRUE, TRUE, 0);
  GtkWidget* keys = gtk_label_new(accel_text.c_str());
  gtk_style_context_add_class(gtk_widget_get_style_context(keys), "accelerator");
  gtk_box_pack_end(GTK_BOX(box), keys, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(widget), box);
  return widget;
}

// The handler is looked up at the click, through the pointer BuildItem connected, so the MenuItem
// must still exist then.
void OnActivate(GtkMenuItem*, gpointer data) {
  auto* item = static_cast<const MenuItem*>(data);
  if (item->on_click) item->on_click();
}

// Heap data for one role item's signal, freed by GTK together with the connection.
struct RoleClick {
  RoleHandler handler;
  std::string role;
};

GtkWidget* BuildItem(const MenuItem& item, GtkAccelGroup* accel, const RoleHandler& on_role);

GtkWidget* BuildMenu(const Menu& items, GtkAccelGroup* accel, const RoleHandler& on_role) {
  GtkWidget* menu = gtk_menu_new();
  if (accel != nullptr) gtk_menu_set_accel_group(GTK_MENU(menu), accel);
  for (const auto& item : items) gtk_menu_shell_append(GTK_MENU_SHELL(menu), BuildItem(item, accel, on_role));
  return menu;
}

GtkWidget* BuildItem(const MenuItem& item, GtkAccelGroup* accel, const RoleHandler& on_role) {
  if (item.kind == ItemKind::kSeparator) return gtk_separator_menu_item_new();
  GtkWidget* widget;
  if (!item.image.empty()) {
    // Status-notifier hosts draw only the images of image items.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    widget = gtk_image_menu_item_new_with_label(item.label.c_str());
    // The stream borrows the image bytes, which is enough as they are decoded before it is
    // released. The picture is fitted into 11 by 11 with its proportions kept (44 by 12 becomes 11
    // by 3); if decoding fails, the item shows its label alone.
    GInputStream* in = g_memory_input_stream_new_from_data(item.image.data(), gssize(item.image.size()), nullptr);
    if (GdkPixbuf* pixbuf = gdk_pixbuf_new_from_stream_at_scale(in, 11, 11, TRUE, nullptr, nullptr)) {
      gtk_image_menu_item_set_image(GTK_IMAGE_MENU_ITEM(widget), gtk_image_new_from_pixbuf(pixbuf));
      gtk_image_menu_item_set_always_show_image(GTK_IMAGE_MENU_ITEM(widget), TRUE);
      g_object_unref(pixbuf);
    }
    g_object_unref(in);
    G_GNUC_END_IGNORE_DEPRECATIONS
  } else if (!item.accelerator.empty() && item.kind != ItemKind::kSubmenu) {
    widget = ItemWithAccelText(item.label, AcceleratorLabel(item.accelerator));
  } else {
    widget = gtk_menu_item_new_with_label(item.label.c_str());
  }
  gtk_widget_set_sensitive(widget, item.enabled);
  if (!item.tooltip.empty()) gtk_widget_set_tooltip_text(widget, item.tooltip.c_str());
  if (item.kind == ItemKind::kSubmenu) {
    // Returning here means a submenu's own on_click and accelerator are never connected.
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), BuildMenu(item.submenu, accel, on_role));
    return widget;
  }
  guint key;
  GdkModifierType mods;
  // Role accelerators are only shown (ItemWithAccelText), so text fields keep their keys.
  if (!item.accelerator.empty() && item.kind != ItemKind::kRole && accel != nullptr &&
      ParseAccelerator(item.accelerator, &key, &mods)) {
    gtk_widget_add_accelerator(widget, "activate", accel, key, mods, GtkAccelFlags(0));
  }
  if (item.kind == ItemKind::kRole) {
    // Copied because on_role may be a temporary of the caller that is gone before the first click.
    auto* click = new RoleClick{on_role, item.role};
    g_signal_connect_data(
        widget, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
          auto* c = static_cast<RoleClick*>(data);
          // Empty in the status icon's menu, where role items therefore do nothing.
          if (c->handler) c->handler(c->role);
        }),
        click, +[](gpointer data, GClosure*) { delete static_cast<RoleClick*>(data); }, GConnectFlags(0));
  } else {
    // This stores the item's address, not a copy.
    g_signal_connect(widget, "activate", G_CALLBACK(OnActivate), const_cast<MenuItem*>(&item));
  }
  return widget;
}

}  // namespace

GtkWidget* BuildMenuBar(const Menu& menu, GtkAccelGroup* accel, const RoleHandler& on_role) {
  GtkWidget* bar = gtk_menu_bar_new();
  for (const auto& top : menu) gtk_menu_shell_append(GTK_MENU_SHELL(bar), BuildItem(top, accel, on_role));
  return bar;
}

StatusItem::StatusItem(std::string_view id, const std::string& icon_folder) {
  AppIndicator* indicator =
      app_indicator_new(std::string(id).c_str(), "brume-status", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  app_indicator_set_icon_theme_path(indicator, icon_folder.c_str());
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  indicator_ = indicator;
}

StatusItem::~StatusItem() {
  if (indicator_ != nullptr) g_object_unref(indicator_);
}

void StatusItem::Update(Menu menu, const std::string& tooltip) {
  auto* indicator = static_cast<AppIndicator*>(indicator_);
  // Keeps the old items alive until this function returns, since the old widgets point into them
  // until the indicator takes the new menu.
  Menu previous = std::move(menu_);
  menu_ = std::move(menu);
  // Built from the member, not the parameter, so the stored addresses hold until the next Update.
  GtkWidget* gtk_menu = BuildMenu(menu_, nullptr, nullptr);
  gtk_widget_show_all(gtk_menu);
  app_indicator_set_menu(indicator, GTK_MENU(gtk_menu));  // the old menu goes with it
  app_indicator_set_title(indicator, tooltip.c_str());
}

}  // namespace brume::shell
