// The primitives of the backup envelope, on libargon2 and OpenSSL.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace brume::store::internal {

// Argon2id (version 0x13), no secret value and no associated data.
Result<std::string> Argon2id(std::string_view passphrase, std::string_view salt, uint32_t time, uint32_t memory_kib,
                             uint32_t lanes, size_t length);

// HKDF with SHA-512, extract then expand.
Result<std::string> HkdfSha512(std::string_view input, std::string_view salt, std::string_view info, size_t length);

// AES-256-GCM with a 12-byte nonce: ciphertext followed by the 16-byte tag.
Result<std::string> SealAesGcm(std::string_view key, std::string_view nonce, std::string_view aad,
                               std::string_view plaintext);
// The inverse; fails when the tag does not authenticate key, nonce, data and ciphertext.
Result<std::string> OpenAesGcm(std::string_view key, std::string_view nonce, std::string_view aad,
                               std::string_view sealed);

}  // namespace brume::store::internal
