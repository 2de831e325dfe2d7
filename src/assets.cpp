/*
 * Looks up embedded files by exact path, walking the table up to its null path, and picks a
 * Content-Type from the path's ending alone, whether or not the table has that file.
 */
#include "assets.h"

namespace brume::assets {

std::optional<std::string_view> Find(std::string_view path) {
  for (const Entry* e = Entries(); e->path != nullptr; ++e) {
    if (path == e->path) return std::string_view(e->begin, static_cast<size_t>(e->end - e->begin));
  }
  return std::nullopt;
}

std::string_view MimeType(std::string_view path) {
  auto ends = [&](std::string_view ext) {
    // The size test comes first: for a path shorter than ext the subtraction would wrap and substr
    // would throw.
    return path.size() >= ext.size() && path.substr(path.size() - ext.size()) == ext;
  };
  if (ends(".html")) return "text/html; charset=utf-8";
  if (ends(".js") || ends(".mjs")) return "text/javascript; charset=utf-8";
  if (ends(".css")) return "text/css; charset=utf-8";
  if (ends(".json")) return "application/json";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".png")) return "image/png";
  if (ends(".ico")) return "image/x-icon";
  if (ends(".woff2")) return "font/woff2";
  if (ends(".woff")) return "font/woff";
  if (ends(".wasm")) return "application/wasm";
  return "application/octet-stream";
}

}  // namespace brume::assets
