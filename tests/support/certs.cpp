// A test CA with a server and a client certificate, made with the openssl program.
#include <fmt/format.h>

#include "base/encoding.h"
#include "support/internal.h"
#include "support/servers.h"

namespace brume::testing {

namespace fs = std::filesystem;

namespace {

// A fixed path, so the PATH has no say in which openssl runs; the check for the program and the
// calls share it.
const fs::path kOpenssl = "/usr/bin/openssl";

// Callers pass the subcommand and its options; the program path is put in front here. The
// program's output is dropped, and only success or failure is passed on.
Result<void> Openssl(std::vector<std::string> args) {
  args.insert(args.begin(), kOpenssl.string());
  BRUME_TRY(RunProgram(args, false, std::chrono::seconds(30), ""));
  return {};
}

// Random serials let certificates of one CA differ without a serial file. The 0x prefix makes
// openssl read the digits as hex.
std::string RandomSerial() {
  auto bytes = RandomBytes(8).value_or(std::string(8, '\x01'));
  // Clearing the top bit keeps the number positive and setting the lowest keeps it from being
  // zero: 0x80 becomes 0x01 and 0xff becomes 0x7f.
  bytes[0] = static_cast<char>((bytes[0] & 0x7f) | 0x01);  // positive and non-zero
  return "0x" + HexEncode(bytes);
}

}  // namespace

// Writes one openssl config, makes a self-signed CA, then signs a server and a client certificate
// with it. The CA must come first, because both signings read its certificate and key from dir.
Result<TestCertificates> MakeTestCertificates(const fs::path& dir, const CertificateOptions& options) {
  BRUME_CHECK(RequireProgram(kOpenssl, "OpenSSL (Debian package openssl)"));
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Failf("create {}: {}", dir.string(), ec.message());

  // Builds a list such as DNS:localhost,IP:127.0.0.1. The second loop continues the same string,
  // so the comma between the two kinds comes out right when either is empty.
  std::string san;
  for (const auto& name : options.dns_names) san += (san.empty() ? "" : ",") + std::string("DNS:") + name;
  for (const auto& ip : options.ip_addresses) san += (san.empty() ? "" : ",") + std::string("IP:") + ip;
  // With prompt = no, openssl takes the name from [dn] without asking, and -subj then replaces
  // that name. The placeholder belongs to [server_ext]; without names, the whole subjectAltName
  // line is left out.
  std::string config = fmt::format(
      "[req]\n"
      "distinguished_name = dn\n"
      "prompt = no\n"
      "[dn]\n"
      "CN = unused\n"
      "[ca_ext]\n"
      "basicConstraints = critical,CA:TRUE\n"
      "keyUsage = critical,keyCertSign,cRLSign\n"
      "subjectKeyIdentifier = hash\n"
      "[server_ext]\n"
      "basicConstraints = CA:FALSE\n"
      "keyUsage = critical,digitalSignature,keyEncipherment\n"
      "extendedKeyUsage = serverAuth\n"
      "authorityKeyIdentifier = keyid\n"
      "{}"
      "[client_ext]\n"
      "basicConstraints = CA:FALSE\n"
      "keyUsage = critical,digitalSignature,keyEncipherment\n"
      "extendedKeyUsage = clientAuth\n"
      "authorityKeyIdentifier = keyid\n",
      san.empty() ? "" : "subjectAltName = " + san + "\n");
  fs::path cnf = dir / "openssl.cnf";
  BRUME_CHECK(WriteFile(cnf, config));

  TestCertificates out{
      .ca_cert = dir / "ca.crt",
      .ca_key = dir / "ca.key",
      .server_cert = dir / "server.crt",
      .server_key = dir / "server.key",
      .client_cert = dir / "client.crt",
      .client_key = dir / "client.key",
  };
  // The -nodes option leaves the keys unencrypted, so no passphrase is needed to make or load
  // them.
  const std::vector<std::string> new_key = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};

  std::vector<std::string> ca = {"req",         "-x509",
                                 "-config",     cnf.string(),
                                 "-extensions", "ca_ext",
                                 "-days",       "2",
                                 "-subj",       "/CN=Brume Test CA",
                                 "-keyout",     out.ca_key.string(),
                                 "-out",        out.ca_cert.string(),
                                 "-set_serial", RandomSerial()};
  // Inserts the key options after "req" and "-x509", as the subcommand has to stay first.
  ca.insert(ca.begin() + 2, new_key.begin(), new_key.end());
  BRUME_CHECK_CTX(Openssl(ca), "make the test CA");

  // Makes a key and a signing request, then has the CA sign it. The request lies beside the
  // certificate, server.csr for server.crt, and is removed once signed.
  auto issue = [&](const std::string& cn, const fs::path& cert, const fs::path& key,
                   const std::string& extensions) -> Result<void> {
    fs::path csr = cert;
    csr.replace_extension(".csr");
    std::vector<std::string> req = {"req",       "-new",    "-config",    cnf.string(), "-subj",
                                    "/CN=" + cn, "-keyout", key.string(), "-out",       csr.string()};
    req.insert(req.begin() + 2, new_key.begin(), new_key.end());
    BRUME_CHECK(Openssl(req));
    // The extensions are given here because x509 -req does not copy them from the request by
    // default; the section name decides between server and client use.
    BRUME_CHECK(Openssl({"x509", "-req", "-in", csr.string(), "-CA", out.ca_cert.string(), "-CAkey",
                         out.ca_key.string(), "-set_serial", RandomSerial(), "-days", "2", "-extfile", cnf.string(),
                         "-extensions", extensions, "-out", cert.string()}));
    fs::remove(csr);
    return {};
  };
  BRUME_CHECK_CTX(issue(options.server_common_name, out.server_cert, out.server_key, "server_ext"),
                  "make the test server certificate");
  BRUME_CHECK_CTX(issue(options.client_common_name, out.client_cert, out.client_key, "client_ext"),
                  "make the test client certificate");
  return out;
}

}  // namespace brume::testing
