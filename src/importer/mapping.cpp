// What the tools' own words mean here: engines, TLS modes, SSH authentication,
// environments, names, and when two connections are the same.
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "base/encoding.h"
#include "base/port.h"
#include "base/unicode.h"
#include "importer/importer.h"

namespace brume::importer {
namespace {

std::string Lower(std::string_view text) { return AsciiLower(TrimUnicodeSpace(text)); }

bool Contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

bool EqualNoCase(std::string_view a, std::string_view b) { return EqualFold(a, b); }

// Works on the text alone and never looks at the disk: /a/./b/../c.db becomes /a/c.db, but
// symbolic links are not resolved.
std::string CleanPath(const std::string& path) { return std::filesystem::path(path).lexically_normal().string(); }

}  // namespace

// Prefix tests let names with a version or variant through, so "PostgreSQL 15" maps to postgres.
// CockroachDB speaks the PostgreSQL protocol and is treated as such. An empty result means the
// engine has no counterpart here.
std::string MapEngine(std::string_view engine) {
  std::string e = Lower(engine);
  if (e == "postgres" || e == "postgresql" || e == "cockroachdb" || e.starts_with("postgres")) return "postgres";
  if (e.starts_with("mariadb")) return "mariadb";
  if (e.starts_with("mysql")) return "mysql";
  if (e == "libsql" || e.starts_with("sqlite")) return "sqlite";
  if (e.starts_with("mongo")) return "mongodb";
  if (e == "valkey" || e.starts_with("redis")) return "redis";
  return "";
}

std::string MapSSLMode(std::string_view mode) {
  std::string m = Lower(mode);
  if (m.empty() || m == "0" || m == "none" || m == "false" || m == "disable" || m == "disabled") return "disable";
  if (m == "1" || m == "true" || m == "require" || m == "required") return "require";
  if (m == "verifyca" || m == "verify-ca" || m == "verify_ca") return "verify-ca";
  if (m == "verifyfull" || m == "verify-full" || m == "verify_full" || m == "verify-identity") return "verify-full";
  // Words not listed above fall back to prefer, while an empty mode has already been taken as
  // disable.
  return "prefer";
}

std::string MapSSHAuth(std::string_view method) {
  std::string m = Lower(method);
  // The agent words must be tested before "pass" below, because "1password" contains it and would
  // otherwise be read as password authentication.
  for (std::string_view w : {"agent", "1password", "onepassword", "secretive", "keychain"}) {
    if (Contains(m, w)) return "agent";
  }
  if (Contains(m, "config")) return "config";
  if (Contains(m, "pass")) return "password";
  return "key";
}

bool IsMissingDefaultRSAKey(std::string_view path) {
  if (TrimUnicodeSpace(path) != "~/.ssh/id_rsa") return false;
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return false;
  std::error_code ec;
  // The overload with ec does not throw; if the check itself fails, exists returns false and the
  // key counts as missing.
  return !std::filesystem::exists(std::filesystem::path(home) / ".ssh" / "id_rsa", ec);
}

// The label outranks the colour, and the colour outranks the name: a connection called "prod-db"
// with the label "dev" is local. A label or colour that matches nothing passes the decision on to
// the next one.
std::string InferEnv(std::string_view name, std::string_view label, std::string_view color) {
  std::string l = Lower(label);
  if (Contains(l, "prod")) return "production";
  if (Contains(l, "stag")) return "staging";
  if (l == "local" || Contains(l, "dev")) return "local";
  std::string c = Lower(color);
  if (c == "red" || c == "#ff0000" || c == "#ef4444") return "production";
  if (c == "orange" || c == "yellow" || c == "amber") return "staging";
  std::string n = AsciiLower(name);
  if (Contains(n, "prod")) return "production";
  if (Contains(n, "stag")) return "staging";
  return "local";
}

// Two passes, so a text that looks like a path wins over an earlier one that does not: {"mykey",
// "~/.ssh/work"} gives ~/.ssh/work. Only when none looks like a path is the first non-blank text
// taken.
std::string FirstPath(std::initializer_list<std::string_view> texts) {
  for (std::string_view t : texts) {
    std::string_view s = TrimUnicodeSpace(t);
    if (s.starts_with('/') || s.starts_with('~') || Contains(s, ".")) return std::string(s);
  }
  for (std::string_view t : texts) {
    std::string_view s = TrimUnicodeSpace(t);
    if (!s.empty()) return std::string(s);
  }
  return "";
}

std::string FallbackName(const store::Connection& c) {
  if (c.kind == "sqlite" && !c.filePath.empty()) {
    std::string name = std::filesystem::path(c.filePath).filename().string();
    // A path that ends in a slash has an empty file name, so the choice moves on to the host and
    // kind.
    if (!name.empty()) return name;
  }
  if (!c.database.empty() && !c.host.empty()) return c.database + " (" + c.host + ")";
  if (!c.host.empty()) return c.host;
  if (!c.kind.empty()) return c.kind;
  return "Imported Connection";
}

store::Connection NewConnection() {
  store::Connection c;
  c.ssh.port = 22;
  c.ssh.auth = "key";
  return c;
}

std::string UnsupportedReason(std::string_view engine) {
  std::string_view e = TrimUnicodeSpace(engine);
  return fmt::format("Unsupported engine ({})", e.empty() ? "unknown" : e);
}

bool ConnectionsMatch(const store::Connection& a, const store::Connection& b) {
  if (a.kind != b.kind) return false;
  if (a.kind == "sqlite") {
    if (!a.filePath.empty() && !b.filePath.empty() && CleanPath(a.filePath) == CleanPath(b.filePath)) return true;
    return EqualNoCase(TrimUnicodeSpace(a.name), TrimUnicodeSpace(b.name));
  }
  // A port of 0 stands for the kind's default, so an entry that leaves the port out matches one
  // that spells the default out.
  auto port = [&](int p) { return p == 0 ? DefaultPortForKind(a.kind) : p; };
  // The SSH host is part of the identity: the same address reached through different tunnels may
  // be a different server.
  if (!a.host.empty() && EqualNoCase(a.host, b.host) && port(a.port) == port(b.port) &&
      EqualNoCase(a.database, b.database) && EqualNoCase(a.user, b.user) && EqualNoCase(a.ssh.host, b.ssh.host)) {
    return true;
  }
  // Equal names are enough within one kind, even when the hosts differ; a blank candidate name is
  // kept from matching on this ground.
  return !a.name.empty() && EqualNoCase(TrimUnicodeSpace(a.name), TrimUnicodeSpace(b.name));
}

}  // namespace brume::importer
