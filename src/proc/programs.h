// Finding programs: executable files and the program's search path.
#pragma once

#include <string>
#include <string_view>

namespace brume {

// Exists (links followed), is not a folder and has an execute bit.
bool IsExecutable(const std::string& path);
// The tool on the program's search path, or empty.
std::string LookPath(std::string_view tool);

}  // namespace brume
