/*
 * Turns an SSL mode and certificate paths into TLSSettings, and those settings into an OpenSSL
 * context plus per-connection options. BuildTLSConfig reads the named files up front, so a bad
 * path or pair is reported before a connection is tried, but the settings keep just the paths.
 * NewSSLContext loads the files again, and ConfigureSSL then adds the server name to one SSL
 * object, which has to happen before its handshake. OpenSSL reports failures through a per-thread
 * error queue, which the helpers empty so that an old error is not blamed on a later call.
 */
#include "db/tls.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "base/encoding.h"
#include "base/strings.h"
#include "sqltext/sqltext_scan.h"

namespace brume::db {
namespace {

// Lower-cases the first letter of the system text so that it reads on after the colon, as in "open
// /a.pem: no such file or directory".
std::string OsError(std::string_view op, std::string_view path, int err) {
  std::string text = std::strerror(err);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return fmt::format("{} {}: {}", op, path, text);
}

Result<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail(OsError("open", path, errno));
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return Fail(OsError("read", path, errno));
  return out.str();
}

// Reports the oldest queued error, usually the root cause, and drops the rest. Calling it twice
// for one failure gives "unknown TLS error" the second time.
std::string SslErrorText() {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown TLS error";
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

// Certificates in a PEM text (other blocks, such as keys, are skipped).
int CountCertificates(const std::string& pem) {
  // The BIO reads pem's own bytes without copying them, so pem must outlive it.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  int count = 0;
  for (;;) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long len = 0;
    if (PEM_read_bio(bio, &name, &header, &data, &len) != 1) break;
    if (std::strcmp(name, "CERTIFICATE") == 0) {
      // d2i_X509 moves the pointer it is given past the parsed bytes. The copy p takes that move,
      // and data still points at the start for OPENSSL_free.
      const unsigned char* p = data;
      if (X509* cert = d2i_X509(nullptr, &p, len)) {
        count++;
        X509_free(cert);
      }
    }
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
  }
  // The loop ends when no further PEM block is found, which itself queues an error, so the queue
  // is emptied even after a good count.
  ERR_clear_error();
  BIO_free(bio);
  return count;
}

// Loads the client chain and key the way the handshake will, so that errors show now.
Result<void> CheckKeyPair(const std::string& cert_path, const std::string& key_path) {
  // These two reads discard the contents; they are here so that a missing or unreadable file fails
  // with the system's text instead of OpenSSL's.
  BRUME_TRY(ReadFile(cert_path));
  BRUME_TRY(ReadFile(key_path));
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  Result<void> res;
  if (SSL_CTX_use_certificate_chain_file(ctx, cert_path.c_str()) != 1) {
    res = Failf("{}: {}", cert_path, SslErrorText());
  } else if (SSL_CTX_use_PrivateKey_file(ctx, key_path.c_str(), SSL_FILETYPE_PEM) != 1) {
    res = Failf("{}: {}", key_path, SslErrorText());
  } else if (SSL_CTX_check_private_key(ctx) != 1) {
    res = Fail("private key does not match public key");
    // This branch uses a fixed text and does not go through SslErrorText, so it has to empty the
    // queue itself.
    ERR_clear_error();
  }
  SSL_CTX_free(ctx);
  return res;
}

}  // namespace

std::string ExpandCertPath(std::string_view path) {
  std::string p(TrimSpace(path));
  // With HOME=/home/u, "~/ca.pem" becomes "/home/u/ca.pem". A lone "~", "~name/..." and any path
  // while HOME is unset or empty stay as written.
  if (p.starts_with("~/")) {
    const char* home = std::getenv("HOME");
    if (home && *home) p = (std::filesystem::path(home) / p.substr(2)).string();
  }
  return p;
}

void SetVerifyCA(TLSSettings& settings, std::string_view roots) {
  settings.verify = TLSVerify::kChain;
  // BuildTLSConfig passes settings.ca_file as roots, so the view can point into the very string
  // being replaced; the temporary copy is made before the assignment.
  settings.ca_file = std::string(roots);
}

bool TlsSwitchOn(std::string_view ssl_mode, bool custom_certs) {
  std::string mode = scan::ToLower(TrimSpace(ssl_mode));
  if (mode.empty()) return custom_certs;
  return mode == "require" || mode == "verify-ca" || mode == "verify-full";
}

std::string SystemRootsFile() { return X509_get_default_cert_file(); }

Result<std::optional<TLSSettings>> BuildTLSConfig(std::string_view host, std::string_view ssl_mode,
                                                  std::string_view ca_path, std::string_view cert_path,
                                                  std::string_view key_path) {
  std::string mode = scan::ToLower(TrimSpace(ssl_mode));
  if (mode.empty()) mode = "prefer";
  // Returns before the paths are looked at, so a stale certificate path cannot fail a connection
  // that has TLS off.
  if (mode == "disable") return std::optional<TLSSettings>();
  TLSSettings settings;
  settings.server_name = std::string(host);
  std::string ca = ExpandCertPath(ca_path);
  std::string cert = ExpandCertPath(cert_path);
  std::string key = ExpandCertPath(key_path);

  if (!ca.empty()) {
    auto pem = ReadFile(ca);
    if (!pem) return Failf("read CA certificate: {}", pem.error().Message());
    // Catches a readable file of the wrong sort, such as one holding just a private key.
    if (CountCertificates(*pem) == 0) {
      return Failf("CA certificate {} contains no valid PEM certificates", Quote(ca_path));
    }
    settings.ca_file = ca;
  }
  if (cert.empty() != key.empty()) {
    return Fail("client TLS authentication requires both a client certificate and private key");
  }
  if (!cert.empty()) {
    if (auto loaded = CheckKeyPair(cert, key); !loaded) {
      return Failf("load client certificate/key: {}", loaded.error().Message());
    }
    settings.cert_file = cert;
    settings.key_file = key;
  }
  // A CA file raises the weaker modes: "require" with one checks the chain, without one checks
  // nothing. "verify-ca" without a file leaves ca_file empty, which means the system's roots.
  if (mode == "verify-full") {
    settings.verify = TLSVerify::kFull;
  } else if (mode == "verify-ca" || !settings.ca_file.empty()) {
    SetVerifyCA(settings, settings.ca_file);
  } else {
    settings.verify = TLSVerify::kNone;
  }
  return std::optional<TLSSettings>(std::move(settings));
}

Result<SSL_CTX*> NewSSLContext(const TLSSettings& settings) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (!ctx) return Fail(SslErrorText());
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  // Every failure after this point goes through here, so the context is freed on error and handed
  // to the caller only on success.
  auto fail = [ctx](std::string text) {
    SSL_CTX_free(ctx);
    return Fail(std::move(text));
  };
  if (settings.verify == TLSVerify::kNone) {
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
  } else {
    int ok = settings.ca_file.empty() ? SSL_CTX_set_default_verify_paths(ctx)
                                      : SSL_CTX_load_verify_locations(ctx, settings.ca_file.c_str(), nullptr);
    if (ok != 1) return fail("read CA certificate: " + SslErrorText());
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  }
  if (!settings.cert_file.empty()) {
    if (SSL_CTX_use_certificate_chain_file(ctx, settings.cert_file.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, settings.key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
      return fail("load client certificate/key: " + SslErrorText());
    }
  }
  return ctx;
}

Result<void> ConfigureSSL(SSL* ssl, const TLSSettings& settings) {
  // Sixteen bytes hold an IPv6 address, the larger of the two; just the success of the parse is
  // used.
  unsigned char addr[16];
  bool is_ip = inet_pton(AF_INET, settings.server_name.c_str(), addr) == 1 ||
               inet_pton(AF_INET6, settings.server_name.c_str(), addr) == 1;
  // The server name extension carries DNS names, not literal addresses, so an IP host is left out
  // of it.
  if (!is_ip && !settings.server_name.empty()) SSL_set_tlsext_host_name(ssl, settings.server_name.c_str());
  if (settings.verify == TLSVerify::kFull) {
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    // An address is matched against the certificate's IP entries and a name against its DNS names.
    // For kChain neither is set, so OpenSSL checks the chain alone.
    int ok = is_ip ? X509_VERIFY_PARAM_set1_ip_asc(param, settings.server_name.c_str())
                   : X509_VERIFY_PARAM_set1_host(param, settings.server_name.c_str(), 0);
    if (ok != 1) return Fail("tls: " + SslErrorText());
  }
  return {};
}

}  // namespace brume::db
