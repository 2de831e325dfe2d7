#include "base/random.h"

#include <openssl/rand.h>

#include "base/encoding.h"

namespace brume {

Result<std::string> RandomBytes(size_t n) {
  std::string out(n, '\0');
  if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
    return Fail("crypto/rand: random source failed");
  }
  return out;
}

std::string NewID() {
  // A failure of the random source is not reported: the zero bytes still form a valid id.
  auto bytes = RandomBytes(6);
  return HexEncode(bytes ? *bytes : std::string(6, '\0'));
}

}  // namespace brume
