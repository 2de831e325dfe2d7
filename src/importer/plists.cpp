// TablePlus's Connections.plist and Sequel Ace's Favorites.plist.
#include <algorithm>

#include "base/encoding.h"
#include "base/files.h"
#include "base/port.h"
#include "importer/importer.h"
#include "importer/plist.h"

namespace brume::importer {
namespace {

// Turns a decoded property list into import candidates. Bytes pass through ReadPlist, and the root
// then goes to TablePlusFrom, which maps the dictionaries of a flat list, or to SequelAceFrom,
// which walks nested groups down to the favourites. An entry starts from NewConnection() and is
// filled field by field, with the fallback name worked out after the fields it may draw on.
// ParsePlistFile chooses between the two tools by the keys it finds. In both, an SSH key path
// ending in .pub leads to agent login.
bool EndsWithPub(std::string_view path) { return AsciiLower(path).ends_with(".pub"); }

bool ContainsAny(std::string_view text, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words) {
    if (text.find(w) != std::string_view::npos) return true;
  }
  return false;
}

// The first field with text wins, so a TlsMode is mapped even when isUseSSL is false. PlistStr
// trims, so a field of blanks counts as empty and falls through to the next.
std::string TablePlusSSL(const PlistValue& e) {
  if (std::string key = PlistStr(e, "TlsKey"); !key.empty()) return MapSSLMode(key);
  if (std::string mode = PlistStr(e, "TlsMode"); !mode.empty()) return MapSSLMode(mode);
  if (PlistBool(e, "isUseSSL")) return "require";
  return "prefer";
}

void TablePlusTunnel(const PlistValue& e, store::SSHConfig& ssh) {
  ssh.host = PlistStr(e, "ServerAddress");
  ssh.port = static_cast<int>(PlistInt(e, "ServerPort"));
  if (ssh.port == 0) ssh.port = 22;
  ssh.user = PlistStr(e, "ServerUser");
  // Secrets are kept exactly as stored: a blank at either end is part of the password.
  ssh.password = PlistRawStr(e, "ServerPassword");
  std::string key_name = PlistStr(e, "ServerPrivateKeyName");
  ssh.key_path = PlistStr(e, "ServerPrivateKeyPath");
  // The name stands in for a missing path only when it looks like one: "~/.ssh/work" is taken,
  // while "id_rsa" stays a bare name and leaves key_path empty.
  if (ssh.key_path.empty() && (key_name.find('/') != std::string::npos || key_name.starts_with('~'))) {
    ssh.key_path = key_name;
  }
  // The first of these keys with text wins. A socket found here is enough to select agent login
  // below.
  for (const char* k : {"SSHAgentSocket", "IdentityAgent", "ServerSSHAgentSocket"}) {
    if (ssh.agent_socket.empty()) ssh.agent_socket = PlistStr(e, k);
  }
  std::string lower_key = AsciiLower(key_name);
  auto identity = [&] {
    if (EndsWithPub(ssh.key_path)) ssh.identity_key = ssh.key_path;
  };
  // Order decides when several settings are present: config, then agent, then key, then password.
  // A stored password is kept in ssh.password even when another method is chosen.
  if (PlistBool(e, "isUseSSHConfig") || PlistBool(e, "UseSSHConfig")) {
    ssh.auth = "config";
  } else if (PlistBool(e, "isUseSSHAgent") || PlistBool(e, "UseSSHAgent") || PlistBool(e, "isUseAgent") ||
             PlistBool(e, "isUse1Password") || PlistBool(e, "Use1Password") || !ssh.agent_socket.empty() ||
             ContainsAny(lower_key, {"1password", "onepassword", "agent", "secretive", "yubikey"})) {
    ssh.auth = "agent";
    identity();
  } else if (PlistBool(e, "isUsePrivateKey") || !key_name.empty() || !ssh.key_path.empty()) {
    if (EndsWithPub(ssh.key_path)) {
      ssh.auth = "agent";
      identity();
    } else {
      // A key known only by name, such as "id_rsa" with no path, gives no file to open, so the
      // agent is used.
      ssh.auth = ssh.key_path.empty() ? "agent" : "key";
    }
  } else if (!ssh.password.empty()) {
    ssh.auth = "password";
  } else {
    ssh.auth = "agent";
  }
  // Without a server address the tunnel stays off, even though the entry asked for SSH; the other
  // fields keep what was read.
  ssh.enabled = !ssh.host.empty();
}

// An entry with an unknown driver still gives a candidate: its kind is empty, supported is false
// and reason says why.
Candidate TablePlusEntry(const PlistValue& e) {
  store::Connection c = NewConnection();
  std::string driver = PlistStr(e, "Driver");
  c.kind = MapEngine(driver);
  c.name = PlistStr(e, "ConnectionName");
  c.host = PlistStr(e, "DatabaseHost");
  c.port = static_cast<int>(PlistInt(e, "DatabasePort"));
  c.user = PlistStr(e, "DatabaseUser");
  c.password = PlistRawStr(e, "DatabasePassword");
  c.database = PlistStr(e, "DatabaseName");
  c.sslMode = TablePlusSSL(e);
  // Either flag is enough, and so is "srv" in any letter case within the socket field.
  c.srv = PlistBool(e, "MongoDBSRV") || PlistBool(e, "isSRV") ||
          AsciiLower(PlistStr(e, "DatabaseSocket")).find("srv") != std::string::npos;
  // This sees the name as stored, possibly empty, because the fallback name is only set further
  // down.
  c.env = InferEnv(c.name, PlistStr(e, "Environ"), PlistStr(e, "statusColor"));
  if (c.kind == "sqlite") {
    // The path may sit in any of three fields, so all are offered in this order. Host, port and
    // database are then cleared, or a path stored in one of them would also remain there as a
    // server setting.
    c.filePath = FirstPath({PlistStr(e, "DatabasePath"), PlistStr(e, "DatabaseName"), PlistStr(e, "DatabaseHost")});
    c.host.clear();
    c.port = 0;
    c.database.clear();
  } else if (c.port == 0 && !c.kind.empty()) {
    c.port = DefaultPortForKind(c.kind);
  }
  if (PlistBool(e, "isOverSSH")) TablePlusTunnel(e, c.ssh);
  // Keep this after the host, file path and port are settled, since the name is built from c.
  if (c.name.empty()) c.name = FallbackName(c);

  Candidate cand;
  cand.sourceId = "tableplus";
  cand.sourceName = "TablePlus";
  cand.externalId = PlistStr(e, "ID");
  cand.supported = !c.kind.empty();
  // Read before c is moved into the candidate below; afterwards its strings can no longer be
  // relied on.
  cand.hasPassword = !c.password.empty();
  if (!cand.supported) cand.reason = UnsupportedReason(driver);
  cand.connection = std::move(c);
  return cand;
}

void SequelAceWalk(const PlistValue& v, std::vector<Candidate>& out);

void SequelAceFavourite(const PlistValue& f, std::vector<Candidate>& out) {
  std::string host = PlistStr(f, "host");
  if (host.empty()) host = PlistStr(f, "mysql_host");
  std::string name = PlistStr(f, "name");
  // The walk hands over any dictionary that is not a group, so this drops those with neither a
  // host nor a name. One of the two is enough to keep an entry.
  if (host.empty() && name.empty()) return;
  store::Connection c = NewConnection();
  c.kind = "mysql";
  c.host = host;
  c.name = name;
  c.port = static_cast<int>(PlistInt(f, "port"));
  if (c.port == 0) c.port = 3306;
  c.user = PlistStr(f, "user");
  c.database = PlistStr(f, "database");
  c.sslMode = PlistBool(f, "useSSL") ? "require" : "prefer";
  c.env = InferEnv(name, "", "");
  store::SSHConfig& ssh = c.ssh;
  ssh.host = PlistStr(f, "sshHost");
  ssh.enabled = !ssh.host.empty();
  ssh.port = static_cast<int>(PlistInt(f, "sshPort"));
  if (ssh.port == 0) ssh.port = 22;
  ssh.user = PlistStr(f, "sshUser");
  ssh.key_path = PlistStr(f, "sshKeyLocation");
  // The same rule as for TablePlus: a public key cannot log in by itself, so it only tells the
  // agent which identity to use.
  if (EndsWithPub(ssh.key_path)) {
    ssh.auth = "agent";
    ssh.identity_key = ssh.key_path;
  } else {
    ssh.auth = ssh.key_path.empty() ? "agent" : "key";
  }
  if (c.name.empty()) c.name = FallbackName(c);
  Candidate cand;
  cand.sourceId = "sequel-ace";
  cand.sourceName = "Sequel Ace";
  cand.externalId = PlistStr(f, "id");
  cand.supported = true;
  cand.connection = std::move(c);
  out.push_back(std::move(cand));
}

// Groups are flattened in file order; their names are not kept.
void SequelAceWalk(const PlistValue& v, std::vector<Candidate>& out) {
  if (v.type == PlistValue::Type::kArray) {
    for (const PlistValue& item : v.array) SequelAceWalk(item, out);
    return;
  }
  if (v.type != PlistValue::Type::kDict) return;
  // A dictionary with Children is treated as a group and never as a favourite itself. A root
  // holding favourite A and a group with B gives A, B.
  if (auto it = v.dict.find("Children"); it != v.dict.end()) return SequelAceWalk(it->second, out);
  if (auto it = v.dict.find("Favorites Root"); it != v.dict.end()) return SequelAceWalk(it->second, out);
  SequelAceFavourite(v, out);
}

// A single dictionary counts as one entry. Array items that are not dictionaries are skipped, and
// an empty array gives an empty result, not an error.
Result<std::vector<Candidate>> TablePlusFrom(const PlistValue& root) {
  std::vector<Candidate> out;
  if (root.type == PlistValue::Type::kDict) {
    out.push_back(TablePlusEntry(root));
  } else if (root.type == PlistValue::Type::kArray) {
    for (const PlistValue& e : root.array) {
      if (e.type == PlistValue::Type::kDict) out.push_back(TablePlusEntry(e));
    }
  } else {
    return Fail("unexpected TablePlus plist root");
  }
  return out;
}

Result<std::vector<Candidate>> SequelAceFrom(const PlistValue& root) {
  if (root.type != PlistValue::Type::kDict) return Fail("unexpected Sequel Ace plist root");
  std::vector<Candidate> out;
  SequelAceWalk(root, out);
  return out;
}

// Whether any dictionary of the list has the key.
bool HasKey(const PlistValue& v, std::string_view key) {
  if (v.type == PlistValue::Type::kArray) {
    return std::any_of(v.array.begin(), v.array.end(), [&](const PlistValue& item) { return HasKey(item, key); });
  }
  if (v.type != PlistValue::Type::kDict) return false;
  // The map's default comparison takes only std::string keys, hence the copy of the view.
  if (v.dict.contains(std::string(key))) return true;
  return std::any_of(v.dict.begin(), v.dict.end(), [&](const auto& entry) { return HasKey(entry.second, key); });
}

// The root of a property list's bytes, binary or XML; XML errors name the tool.
Result<PlistValue> ReadPlist(std::string_view bytes, std::string_view tool) {
  // Only the "bplist" prefix is tested here, so a list with another version after it fails in the
  // binary reader and is not retried as XML.
  if (IsBinaryPlist(bytes)) {
    auto root = ParsePlistBinary(bytes);
    if (!root) return Fail("convert binary plist: " + root.error().Message());
    return root;
  }
  auto root = ParsePlistXML(bytes);
  if (!root) return Failf("parse {} plist: {}", tool, root.error().Message());
  return root;
}

}  // namespace

// Binary bytes are accepted too, as ReadPlist looks at the content.
Result<std::vector<Candidate>> ParseTablePlusXML(std::string_view xml) {
  return TablePlusFrom(BRUME_TRY(ReadPlist(xml, "TablePlus")));
}

Result<std::vector<Candidate>> ParseSequelAceXML(std::string_view xml) {
  return SequelAceFrom(BRUME_TRY(ReadPlist(xml, "Sequel Ace")));
}

Result<std::vector<Candidate>> ParseTablePlusFile(const Context& ctx, const std::string& path) {
  std::string bytes = BRUME_TRY(ReadConnectionsFile(ctx, path));
  return TablePlusFrom(BRUME_TRY(ReadPlist(bytes, "TablePlus")));
}

Result<std::vector<Candidate>> ParseSequelAceFile(const Context& ctx, const std::string& path) {
  std::string bytes = BRUME_TRY(ReadConnectionsFile(ctx, path));
  return SequelAceFrom(BRUME_TRY(ReadPlist(bytes, "Sequel Ace")));
}

// A picked property list: Sequel Ace's when it has its root key, or its groups and hosts.
Result<std::vector<Candidate>> ParsePlistFile(std::string_view bytes) {
  // XML can be told apart by searching its raw text, which avoids decoding it twice. Children
  // alone does not settle it: mysql_host must appear as well, or the list is read as TablePlus's.
  if (!IsBinaryPlist(bytes)) {
    bool sequel = bytes.find("<key>Favorites Root</key>") != std::string::npos ||
                  (bytes.find("<key>Children</key>") != std::string::npos &&
                   bytes.find("<key>mysql_host</key>") != std::string::npos);
    return sequel ? ParseSequelAceXML(bytes) : ParseTablePlusXML(bytes);
  }
  // The tool name is used only in XML errors, which this binary branch cannot reach, so it is left
  // empty.
  PlistValue root = BRUME_TRY(ReadPlist(bytes, ""));
  bool sequel = HasKey(root, "Favorites Root") || (HasKey(root, "Children") && HasKey(root, "mysql_host"));
  return sequel ? SequelAceFrom(root) : TablePlusFrom(root);
}

}  // namespace brume::importer
