// Whole-file reads and writes with errors as values ("open <path>: no such file or directory").
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "base/error.h"

namespace brume {

// "op path: reason", the system's reason for err in lower case.
Error ErrnoError(std::string_view op, const std::string& path, int err);

// The file's bytes.
Result<std::string> ReadFileBytes(const std::string& path);

// Creates the folder and its missing parents with the mode (less the umask).
Result<void> MakeFolders(const std::string& path, mode_t mode);

// Writes the bytes to a new temporary file beside path with the mode, then renames it over
// path: an existing file is replaced (never rewritten in place, so its old mode does not
// survive) and a reader never sees a half-written file.
Result<void> WriteFileReplacing(const std::string& path, std::string_view bytes, mode_t mode);

}  // namespace brume
