// ML-KEM-1024, the module-lattice key-encapsulation mechanism of FIPS 203.
// Bytes travel as std::string. Decapsulation keys and shared secrets are secret: callers
// wipe them (OPENSSL_cleanse) when done.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace brume::mlkem {

inline constexpr size_t kSeedSize = 64;  // d ‖ z
inline constexpr size_t kMessageSize = 32;
inline constexpr size_t kEncapsulationKeySize = 1568;
inline constexpr size_t kDecapsulationKeySize = 3168;
inline constexpr size_t kCiphertextSize = 1568;
inline constexpr size_t kSharedSecretSize = 32;

struct KeyPair {
  std::string encapsulation_key;
  std::string decapsulation_key;
};

struct Encapsulation {
  std::string shared_secret;
  std::string ciphertext;
};

// Deterministic key generation from the 64-byte seed d ‖ z.
Result<KeyPair> GenerateKey(std::string_view seed);

// Encapsulation to a checked encapsulation key, with a fresh random message.
Result<Encapsulation> Encapsulate(std::string_view encapsulation_key);

// Encapsulation with the given 32-byte message (known-answer tests and cross-checks).
Result<Encapsulation> EncapsulateWithMessage(std::string_view encapsulation_key, std::string_view message);

// Decapsulation with implicit rejection: a ciphertext that does not re-encrypt to itself
// yields a pseudo-random secret derived from z, not an error. Errors mean malformed input.
Result<std::string> Decapsulate(std::string_view decapsulation_key, std::string_view ciphertext);

}  // namespace brume::mlkem
