/*
 * Builds the options App opens windows from: a main window whose close request hides it, and
 * numbered secondary windows whose workspace key travels escaped in the URL query.
 */
#include "shell/windows.h"

#include <fmt/format.h>

namespace brume::shell {

std::string QueryEscape(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // Reading bytes as unsigned keeps c >> 4 within kHex for bytes from 0x80 up: 0xE9 gives 14 and
  // 9, so "%E9".
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

WindowOptions MainWindowOptions(App* app) {
  WindowOptions options;
  options.name = "main";
  options.url = "/";
  options.on_closing = [app] {
    app->HideWindow("main");
    return true;
  };
  return options;
}

void SecondaryWindows::Open(const std::string& workspace) {
  uint64_t n = ++counter_;
  WindowOptions options;
  options.name = fmt::format("window-{}", n);
  options.url = workspace.empty() ? "/?window=secondary" : "/?window=secondary&workspace=" + QueryEscape(workspace);
  app_->OpenWindow(std::move(options));
}

}  // namespace brume::shell
