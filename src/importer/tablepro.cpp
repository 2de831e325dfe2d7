// TablePro's connections.json: a list of records, or an object holding it under "connections".
#include <algorithm>

#include "base/encoding.h"
#include "base/files.h"
#include "base/port.h"
#include "base/unicode.h"
#include "importer/importer.h"

namespace brume::importer {
namespace {

// Returns an owned string, because the callers pass the temporary that Str returns, which is gone
// when the statement ends.
std::string Trimmed(std::string_view text) { return std::string(TrimUnicodeSpace(text)); }

// The record's keys match without regard to case; wrong types read as empty.
const Json* Field(const Json& object, std::string_view key) { return FindKeyFold(object, key); }
// A missing key, a null and a value of another type all give "", so a caller cannot tell unset
// from empty. CheckRecord has already refused wrong types in a record, but nothing checks the
// decoded tunnel document, so there this leniency decides.
std::string Str(const Json& o, std::string_view key) {
  const Json* v = Field(o, key);
  return v != nullptr && v->is_string() ? v->get<std::string>() : "";
}
// Zero means "not set": the port defaults and the tunnel settings fill a port only while it is 0.
// A number written with a fraction, such as 22.0, is not an integer to the JSON library and also
// reads as 0.
int Int(const Json& o, std::string_view key) {
  const Json* v = Field(o, key);
  return v != nullptr && v->is_number_integer() ? v->get<int>() : 0;
}
// Only a JSON true counts; the text "true" or the number 1 reads as false.
bool Bool(const Json& o, std::string_view key) {
  const Json* v = Field(o, key);
  return v != nullptr && v->is_boolean() && v->get<bool>();
}

// What a value is, as a person reads it.
std::string_view KindOf(const Json& v) {
  if (v.is_string()) return "text";
  if (v.is_number()) return "a number";
  if (v.is_boolean()) return "true or false";
  if (v.is_array()) return "a list";
  if (v.is_object()) return "an object";
  return "empty";
}

// The parser's complaint in plain words: where the text stops making sense, without the
// library's error codes.
std::string PlainJsonError(std::string_view message) {
  size_t at = message.find("at line ");
  if (at == std::string_view::npos) {
    size_t bracket = message.find("] ");
    // Without a position, only the bracketed error code is dropped: the text after "] " is kept,
    // and a message with no such prefix is quoted whole.
    if (message.starts_with("[json.exception") && bracket != std::string_view::npos) message.remove_prefix(bracket + 2);
    return fmt::format("the file is not valid JSON: {}", message);
  }
  std::string_view where = message.substr(at + 3);
  where = where.substr(0, where.find(':'));
  if (message.find("unexpected end of input") != std::string_view::npos) {
    return fmt::format("the file is not valid JSON: it ends too early ({})", where);
  }
  return fmt::format("the file is not valid JSON: unexpected text at {}", where);
}

// A record must have the types the format gives its fields, as a strict decoder would.
Result<void> CheckRecord(const Json& r, size_t number) {
  // Tested first, since the field lookups below need an object. The number counts from 1, as a
  // reader would count the list.
  if (!r.is_object()) return Failf("connection {} is {}, not an object with fields", number, KindOf(r));
  static const char* k_texts[] = {"id",
                                  "name",
                                  "type",
                                  "host",
                                  "username",
                                  "password",
                                  "database",
                                  "filePath",
                                  "sslMode",
                                  "color",
                                  "safeModeLevel",
                                  "sshHost",
                                  "sshUsername",
                                  "sshPassword",
                                  "sshAuthMethod",
                                  "sshPrivateKeyPath",
                                  "sshAgentSocket",
                                  "sshIdentityAgent",
                                  "sshConfigHost",
                                  "sshTunnelModeJson"};
  static const char* k_ints[] = {"port", "sshPort"};
  static const char* k_bools[] = {"localOnly", "isSample", "sshEnabled", "srv"};
  for (const char* k : k_texts) {
    // Null passes like a missing key, because Str, Int and Bool read both as their empty value.
    if (const Json* v = Field(r, k); v != nullptr && !v->is_null() && !v->is_string()) {
      return Failf("connection {}: \"{}\" should be text, not {}", number, k, KindOf(*v));
    }
  }
  for (const char* k : k_ints) {
    // For example, "port": "3306" in the second record fails with: connection 2: "port" should be
    // a whole number, not text.
    if (const Json* v = Field(r, k); v != nullptr && !v->is_null() && !v->is_number_integer()) {
      return Failf("connection {}: \"{}\" should be a whole number, not {}", number, k, KindOf(*v));
    }
  }
  for (const char* k : k_bools) {
    if (const Json* v = Field(r, k); v != nullptr && !v->is_null() && !v->is_boolean()) {
      return Failf("connection {}: \"{}\" should be true or false, not {}", number, k, KindOf(*v));
    }
  }
  return {};
}

// One bad record fails the whole list, so an import never goes ahead with only some of the file's
// connections.
Result<std::vector<Json>> RecordList(const Json& list) {
  if (!list.is_array()) return Fail("the connections are not a list");
  for (size_t i = 0; i < list.size(); i++) BRUME_CHECK(CheckRecord(list[i], i + 1));
  return std::vector<Json>(list.begin(), list.end());
}

// The tunnel settings TablePro keeps base64-encoded beside the flat fields.
void ApplyTunnelMode(const Json& r, store::SSHConfig& ssh) {
  std::string encoded = Str(r, "sshTunnelModeJson");
  if (encoded.empty()) return;
  // Tunnel settings that cannot be decoded or parsed are skipped without an error, and the
  // connection keeps what its flat fields gave it.
  auto decoded = Base64Decode(encoded);
  if (!decoded) return;
  auto doc = ParseJson(*decoded);
  if (!doc || !doc->is_object()) return;
  std::string mode = Str(*doc, "mode");
  const Json* cfg_ptr = Field(*doc, "config");
  // A missing or malformed config becomes an empty object, so the reads below need no null checks
  // and yield their empty values.
  Json cfg = cfg_ptr != nullptr && cfg_ptr->is_object() ? *cfg_ptr : Json::object();
  std::string cfg_host = Trimmed(Str(cfg, "host"));
  std::string cfg_config_host = Trimmed(Str(cfg, "sshConfigHost"));
  if (mode == "disabled") return;
  // Settings that are neither enabled nor name a host say nothing useful. Both returns come before
  // ssh is touched, so the flat fields stand as they were.
  if (!Bool(cfg, "enabled") && cfg_host.empty() && cfg_config_host.empty()) return;
  ssh.enabled = true;
  // From here to the agent socket the settings only fill gaps: with a flat sshHost of "a" and a
  // config host of "b", the host stays "a".
  if (ssh.host.empty()) ssh.host = !cfg_host.empty() ? cfg_host : cfg_config_host;
  if (ssh.port == 0 && Int(cfg, "port") > 0) ssh.port = Int(cfg, "port");
  if (ssh.user.empty()) ssh.user = Trimmed(Str(cfg, "username"));
  if (ssh.key_path.empty()) ssh.key_path = Trimmed(Str(cfg, "privateKeyPath"));
  if (ssh.agent_socket.empty()) {
    std::string agent = Trimmed(Str(cfg, "agentSocket"));
    ssh.agent_socket = !agent.empty() ? agent : Trimmed(Str(cfg, "identityAgent"));
  }
  // Unlike the fields above, a method given here replaces the one from the flat fields, and the
  // mode and agent flags below can replace it again.
  if (std::string method = Str(cfg, "authMethod"); !method.empty()) ssh.auth = MapSSHAuth(method);
  std::string lower_mode = AsciiLower(mode);
  // Config is tested before agent, so a mode containing "agent" together with an sshConfigHost
  // still ends as "config".
  if (lower_mode.find("config") != std::string::npos || !cfg_config_host.empty()) {
    ssh.auth = "config";
  } else if (lower_mode.find("agent") != std::string::npos || Bool(cfg, "useAgent") || Bool(cfg, "useSshAgent")) {
    ssh.auth = "agent";
  }
}

// Works in layers whose order matters: flat fields, then the tunnel settings in their gaps, then
// the authentication method judged from the merged values, and the SSH port and host rules last.
// An unsupported engine still yields a candidate, marked with a reason, rather than being dropped.
Candidate FromRecord(const Json& r) {
  Candidate cand;
  store::Connection c = NewConnection();
  std::string type = Str(r, "type");
  c.kind = MapEngine(type);
  c.name = Trimmed(Str(r, "name"));
  c.env = InferEnv(Str(r, "name"), "", Str(r, "color"));
  c.host = Trimmed(Str(r, "host"));
  c.user = Trimmed(Str(r, "username"));
  c.database = Trimmed(Str(r, "database"));
  c.port = Int(r, "port");
  c.password = Str(r, "password");
  c.sslMode = MapSSLMode(Str(r, "sslMode"));
  c.srv = Bool(r, "srv");
  if (c.kind == "sqlite") {
    // A file database has no server, so the path is picked from three fields of the record,
    // offered in this order, and the network fields are then emptied.
    c.filePath = FirstPath({Str(r, "filePath"), Str(r, "database"), Str(r, "host")});
    c.host.clear();
    c.port = 0;
    c.database.clear();
  } else if (c.port == 0 && !c.kind.empty()) {
    // An unsupported engine has an empty kind and so no default to look up; its port stays 0.
    c.port = DefaultPortForKind(c.kind);
  }
  if (AsciiLower(Str(r, "safeModeLevel")) == "safemode") c.protection = "confirm";

  store::SSHConfig& ssh = c.ssh;
  ssh.enabled = Bool(r, "sshEnabled");
  ssh.host = Trimmed(Str(r, "sshHost"));
  ssh.port = Int(r, "sshPort");
  ssh.user = Trimmed(Str(r, "sshUsername"));
  ssh.auth = MapSSHAuth(Str(r, "sshAuthMethod"));
  ssh.password = Str(r, "sshPassword");
  ssh.key_path = Trimmed(Str(r, "sshPrivateKeyPath"));
  std::string agent = Trimmed(Str(r, "sshAgentSocket"));
  ssh.agent_socket = !agent.empty() ? agent : Trimmed(Str(r, "sshIdentityAgent"));
  ssh.passphrase.clear();
  ssh.identity_key.clear();
  // The config host is used only when sshHost is blank: "" with an sshConfigHost of "bastion"
  // gives host "bastion" and auth "config".
  if (std::string config_host = Trimmed(Str(r, "sshConfigHost")); ssh.host.empty() && !config_host.empty()) {
    ssh.host = config_host;
    ssh.auth = "config";
  }
  // Must come after the flat fields, which take precedence, and before the default of 22 below,
  // which would otherwise hide the tunnel's own port.
  ApplyTunnelMode(r, ssh);

  // A public key cannot sign in by itself; the agent holds the private half, and identity_key
  // tells which key is meant. This applies even when SSH is off.
  if (AsciiLower(ssh.key_path).ends_with(".pub")) {
    ssh.auth = "agent";
    ssh.identity_key = ssh.key_path;
  } else if (ssh.enabled) {
    if (!ssh.agent_socket.empty() && ssh.auth != "config") ssh.auth = "agent";
    // With no password and no config host, a key file is the only credential left. If none is
    // named, or it is a default RSA key that is not there, the agent takes over; a named key
    // otherwise keeps the mapped method.
    if (ssh.password.empty() && ssh.auth != "config") {
      if (ssh.key_path.empty()) {
        ssh.auth = "agent";
      } else if (IsMissingDefaultRSAKey(ssh.key_path)) {
        ssh.auth = "agent";
        ssh.key_path.clear();
      }
    }
  }
  if (ssh.port == 0) ssh.port = 22;
  // Decided last, because the host may come from sshHost, sshConfigHost or the tunnel settings. A
  // tunnel without a host is switched off.
  if (ssh.host.empty()) ssh.enabled = false;

  // Runs once the other fields are final, since the fallback is made from the connection itself.
  if (c.name.empty()) c.name = FallbackName(c);
  cand.sourceId = "tablepro";
  cand.sourceName = "TablePro";
  cand.externalId = Str(r, "id");
  cand.supported = !c.kind.empty();
  cand.isSample = Bool(r, "isSample");
  cand.hasPassword = !c.password.empty();
  if (!cand.supported) cand.reason = UnsupportedReason(type);
  // The move comes after the support and password flags, which still read c.
  cand.connection = std::move(c);
  return cand;
}

}  // namespace

Result<std::vector<Candidate>> ParseJsonConnections(std::string_view bytes) {
  auto doc = ParseJson(bytes);
  if (!doc) return Fail(PlainJsonError(doc.error().Message()));
  Result<std::vector<Json>> records;
  if (doc->is_object()) {
    const Json* list = Field(*doc, "connections");
    // An object without a list, or with a null one, is an empty export and not an error.
    if (list == nullptr || list->is_null()) return std::vector<Candidate>{};
    records = RecordList(*list);
  } else if (doc->is_array()) {
    records = RecordList(*doc);
  } else {
    // A file holding just 42 fails with: the file holds a number, not a list of connections.
    return Failf("the file holds {}, not a list of connections", KindOf(*doc));
  }
  if (!records) return Fail(records.error());
  std::vector<Candidate> out;
  for (const Json& r : *records) out.push_back(FromRecord(r));
  return out;
}

Result<std::vector<Candidate>> ParseTableProBytes(std::string_view bytes) {
  auto got = ParseJsonConnections(bytes);
  // Both syntax errors and refused records pass through here, so each gets the same context.
  if (!got) return Fail(got.error().Wrap("parse TablePro JSON"));
  return got;
}

Result<std::vector<Candidate>> ParseTableProFile(const Context& ctx, const std::string& path) {
  std::string bytes = BRUME_TRY(ReadConnectionsFile(ctx, path));
  return ParseTableProBytes(bytes);
}

}  // namespace brume::importer
