// JSON forms of the nested connection settings and the checks on connection fields.
#include <string>

#include "store/store.h"
#include "store/util.h"

namespace brume::store {

namespace {

// Fails (throws, caught by FromJson) on anything but an object or null; null leaves the
// record as it is.
bool IsObject(const Json& j) {
  if (j.is_null()) return false;
  (void)j.get_ref<const Json::object_t&>();
  return true;
}

}  // namespace

bool TLSConfig::HasCustomCerts() const {
  return !TrimSpace(caCertPath).empty() || !TrimSpace(clientCertPath).empty() || !TrimSpace(clientKeyPath).empty();
}

void to_json(Json& j, const TLSConfig& v) {
  j = Json::object();
  if (!v.caCertPath.empty()) j["caCertPath"] = v.caCertPath;
  if (!v.clientCertPath.empty()) j["clientCertPath"] = v.clientCertPath;
  if (!v.clientKeyPath.empty()) j["clientKeyPath"] = v.clientKeyPath;
}

void from_json(const Json& j, TLSConfig& v) {
  if (!IsObject(j)) return;
  GetIfSet(j, "caCertPath", v.caCertPath);
  GetIfSet(j, "clientCertPath", v.clientCertPath);
  GetIfSet(j, "clientKeyPath", v.clientKeyPath);
}

void to_json(Json& j, const SSHConfig& v) {
  j = Json{{"enabled", v.enabled}, {"host", v.host},         {"port", v.port},
           {"user", v.user},       {"auth", v.auth},         {"password", v.password},
           {"keyPath", v.keyPath}, {"passphrase", v.passphrase}};
  if (!v.agentSocket.empty()) j["agentSocket"] = v.agentSocket;
  if (!v.identityKey.empty()) j["identityKey"] = v.identityKey;
}

void from_json(const Json& j, SSHConfig& v) {
  if (!IsObject(j)) return;
  GetIfSet(j, "enabled", v.enabled);
  GetIfSet(j, "host", v.host);
  GetIfSet(j, "port", v.port);
  GetIfSet(j, "user", v.user);
  GetIfSet(j, "auth", v.auth);
  GetIfSet(j, "password", v.password);
  GetIfSet(j, "keyPath", v.keyPath);
  GetIfSet(j, "passphrase", v.passphrase);
  GetIfSet(j, "agentSocket", v.agentSocket);
  GetIfSet(j, "identityKey", v.identityKey);
}

Result<void> ValidateIcon(std::string_view icon) {
  if (icon.empty()) return {};
  constexpr std::string_view kLucide = "lucide:";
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
      if (icon.size() > 131072) return Fail("custom icon image is too large (max 128 KB encoded)");
      return {};
    }
  }
  return Fail("unsupported connection icon format");
}

}  // namespace brume::store
