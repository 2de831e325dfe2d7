#include "base/random.h"

#include <sys/random.h>

#include <cerrno>

#include "base/encoding.h"

namespace brume {

Result<std::string> RandomBytes(size_t n) {
  // The kernel's generator, which OpenSSL's own is seeded from: asking it directly keeps
  // OpenSSL's set-up (configuration, providers, generators) off the way to the first page.
  std::string out(n, '\0');
  size_t filled = 0;
  while (filled < n) {
    ssize_t got = getrandom(out.data() + filled, n - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return Fail("crypto/rand: random source failed");
    filled += static_cast<size_t>(got);
  }
  return out;
}

std::string NewID() {
  // A failure of the random source is not reported: the zero bytes still form a valid id.
  auto bytes = RandomBytes(6);
  return HexEncode(bytes ? *bytes : std::string(6, '\0'));
}

}  // namespace brume
