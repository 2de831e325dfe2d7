// The embedded interface files (frontend/dist), looked up by their path under "/".
#pragma once

#include <optional>
#include <string_view>

namespace brume::assets {

struct Entry {
  const char* path;
  const char* begin;
  const char* end;
};

// The table ends with an entry whose path is null.
const Entry* Entries();

// The file's bytes, or nullopt when no file has that path ("/index.html", "/assets/x.js").
std::optional<std::string_view> Find(std::string_view path);

// A Content-Type for the path's extension.
std::string_view MimeType(std::string_view path);

}  // namespace brume::assets
