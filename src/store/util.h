// Small text helpers shared by the store's operations.
#pragma once

#include <string>
#include <string_view>

#include "base/encoding.h"
#include "base/strings.h"
#include "store/cipher.h"

namespace brume::store::internal {

inline std::string Trim(std::string_view text) { return std::string(TrimSpace(text)); }

// How a read treats a secret it cannot decrypt. Lists blank it, so that one damaged record
// (or secrets written under a key from another place) does not hide every other record;
// the read of a single record fails with the decrypt error.
enum class Secrets { kRequired, kBlankOnFailure };

inline Result<std::string> Reveal(const Cipher& cipher, std::string_view stored, Secrets mode) {
  auto plain = cipher.Decrypt(stored);
  if (!plain && mode == Secrets::kBlankOnFailure) return std::string();
  return plain;
}

}  // namespace brume::store::internal
