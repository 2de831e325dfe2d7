// What the importer tests share.
#pragma once

#include <filesystem>
#include <fstream>
#include <string_view>

#include "base/context.h"

namespace brume::importer {

inline const Context kBg = Context::Background();

inline void WriteText(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  // The temporary stream closes at the end of this statement, so the bytes are written out before
  // a test reads them.
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace brume::importer
