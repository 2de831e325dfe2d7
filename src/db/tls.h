// TLS client settings of the network engines, built from a connection's SSL mode and
// certificate paths.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <openssl/ssl.h>

#include "base/error.h"

namespace brume::db {

enum class TLSVerify {
  kNone,   // the server's certificate is not checked
  kChain,  // the chain is checked against the roots, the host name is not
  kFull,   // chain and host name
};

// Minimum protocol version is always TLS 1.2.
struct TLSSettings {
  std::string server_name;  // the host as configured
  std::string ca_file;      // trusted roots (PEM); empty: the system's
  std::string cert_file;    // client certificate chain (PEM), or empty
  std::string key_file;     // its private key, or empty
  TLSVerify verify = TLSVerify::kNone;
};

// nullopt for "disable"; fails with the texts the connection editor shows.
Result<std::optional<TLSSettings>> BuildTLSConfig(std::string_view host, std::string_view ssl_mode,
                                                  std::string_view ca_path, std::string_view cert_path,
                                                  std::string_view key_path);

// Whether a Redis or MongoDB connection uses TLS. Their form offers only on ("require",
// "verify-ca", "verify-full") and off ("disable"); any other mode ("prefer" kept from another
// engine's record) reads as off, as the form shows it, and an empty mode means TLS only when
// certificate files are named.
bool TlsSwitchOn(std::string_view ssl_mode, bool custom_certs);

// Trimmed; "~/" at the start becomes the home folder.
std::string ExpandCertPath(std::string_view path);

// Checks the chain (no host name) after the handshake, against roots (empty: the system's).
void SetVerifyCA(TLSSettings& settings, std::string_view roots);

// The system's bundle of trusted roots (for engines that need a file).
std::string SystemRootsFile();

// An OpenSSL client context for the settings (for engines that speak TLS themselves),
// and the per-connection part (server name, host check). The caller frees the context.
Result<SSL_CTX*> NewSSLContext(const TLSSettings& settings);
Result<void> ConfigureSSL(SSL* ssl, const TLSSettings& settings);

}  // namespace brume::db
