// JSON forms of the nested connection settings and the checks on connection fields.
#include <string>

#include "store/store.h"
#include "store/util.h"

namespace brume::store {

// Defines the JSON form of the TLS and SSH settings and accepts or refuses a connection's icon
// string. A certificate path made up of white space counts as not set.
bool TLSConfig::HasCustomCerts() const {
  return !TrimSpace(ca_cert_path).empty() || !TrimSpace(client_cert_path).empty() ||
         !TrimSpace(client_key_path).empty();
}

// Empty paths, the agent socket and the identity key are left out of the JSON.
BRUME_JSON_OBJECT_FIELDS(TLSConfig, OmitIfEmpty("caCertPath", &R::ca_cert_path),
                         OmitIfEmpty("clientCertPath", &R::client_cert_path),
                         OmitIfEmpty("clientKeyPath", &R::client_key_path))
BRUME_JSON_OBJECT_FIELDS(SSHConfig, Field("enabled", &R::enabled), Field("host", &R::host), Field("port", &R::port),
                         Field("user", &R::user), Field("auth", &R::auth), Field("password", &R::password),
                         Field("keyPath", &R::key_path), Field("passphrase", &R::passphrase),
                         OmitIfEmpty("agentSocket", &R::agent_socket), OmitIfEmpty("identityKey", &R::identity_key))

Result<void> ValidateIcon(std::string_view icon) {
  // No icon is valid.
  if (icon.empty()) return {};
  constexpr std::string_view kLucide = "lucide:";
  // The prefix has seven characters, so "lucide:" alone enters this branch and is refused for its
  // empty name. A name may have up to 48 lowercase letters, digits and hyphens.
  if (icon.size() > 6 && icon.starts_with(kLucide)) {
    std::string_view name = icon.substr(kLucide.size());
    bool valid = !name.empty() && name.size() <= 48;
    for (char c : name) {
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) valid = false;
    }
    if (!valid) return Fail("invalid icon name");
    return {};
  }
  for (std::string_view prefix : {"data:image/png;base64,", "data:image/jpeg;base64,", "data:image/webp;base64,"}) {
    if (icon.starts_with(prefix)) {
      // The limit is 128 * 1024 characters and counts the prefix too. Base64 spends four
      // characters on three bytes, so the image itself can be just under 96 KB. The payload is not
      // decoded here.
      if (icon.size() > 131072) return Fail("custom icon image is too large (max 128 KB encoded)");
      return {};
    }
  }
  return Fail("unsupported connection icon format");
}

}  // namespace brume::store
