// Unpacking downloaded builds into a folder, refusing anything that would land outside it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace brume::engines {

struct ExtractLimits {
  int64_t max_entry = int64_t{4} << 30;   // bytes of one file
  int64_t max_total = int64_t{16} << 30;  // bytes of all files together
};

// A gzip- or xz-compressed tar, the first `strip` parts of each name dropped.
Result<void> ExtractTar(const std::string& archive, const std::string& target, int strip,
                        const ExtractLimits& limits = {});
// A zip (a jar) whose first member ending in ".txz" is an xz-compressed tar; nothing stripped.
Result<void> ExtractZonky(const std::string& jar, const std::string& target, const ExtractLimits& limits = {});
// A zip archive, the first `strip` parts of each name dropped.
Result<void> ExtractZip(const std::string& archive, const std::string& target, int strip,
                        const ExtractLimits& limits = {});

// The first part of the relative path under root that is a symbolic link ("bin" or
// "bin/postgres"), or empty when there is none: an unpacked build's program must be the
// file itself.
std::string LinkOnPath(const std::string& root, std::string_view relative);

}  // namespace brume::engines
