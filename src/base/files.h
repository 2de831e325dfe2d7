// Whole-file reads and writes with errors as values ("open <path>: no such file or directory").
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"

namespace brume {

// "op path: reason", the system's reason for err in lower case.
Error ErrnoError(std::string_view op, const std::string& path, int err);

// The file's bytes.
Result<std::string> ReadFileBytes(const std::string& path);

// The bytes of a regular file of at most max_bytes, read in blocks that stop when ctx ends.
// what names the file in the errors ("backup file is 80.0 MB; the limit is 64 MB").
Result<std::string> ReadFileLimited(const Context& ctx, const std::string& path, size_t max_bytes,
                                    std::string_view what);

// Creates the folder and its missing parents with the mode (less the umask).
Result<void> MakeFolders(const std::string& path, mode_t mode);

// Writes the bytes to a new temporary file beside path with the mode, then renames it over
// path: an existing file is replaced (never rewritten in place, so its old mode does not
// survive) and a reader never sees a half-written file.
Result<void> WriteFileReplacing(const std::string& path, std::string_view bytes, mode_t mode);

}  // namespace brume
