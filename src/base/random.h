// The cryptographic random source.
#pragma once

#include <string>

#include "base/error.h"

namespace brume {

// n bytes from the operating system's cryptographic source.
Result<std::string> RandomBytes(size_t n);

// A record identifier: 6 random bytes as 12 lower-case hexadecimal characters.
std::string NewID();

}  // namespace brume
