// The three import formats read from fixture files, as tables of expected connections.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "importer/importer.h"
#include "importer/importer_fixture.h"
#include "importer/plist.h"
#include "support/scoped_env.h"
#include "support/servers.h"

namespace brume::importer {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;

// The folder comes from a macro that the build must define as a string; wrapping it in std::string
// makes the + below a string join.
std::string Fixture(const char* name) { return std::string(BRUME_IMPORTER_FIXTURES) + "/" + name; }

// What a candidate should read as; "-" in a text field means "not checked".
struct Want {
  // A text field that a table entry leaves out is expected to be empty. An unsupported engine
  // therefore checks that the candidate's kind, host and user were left blank.
  std::string externalId, kind, name, env, host;
  // This has no default of its own, so the entries for file-based and unsupported engines spell
  // out 0.
  int port;
  std::string user, password, database, filePath, sslMode;
  bool supported;
  std::string reason;
  bool srv = false;
  // Tunnel: enabled, host, port, user, auth, password, key path, agent socket, identity key.
  bool sshEnabled = false;
  std::string sshHost;
  // Port 22 and auth "key" are expected even where no tunnel is enabled: "tp-file" sets no tunnel
  // field, so its candidate must still carry both. Changing either default changes what such
  // entries check.
  int sshPort = 22;
  std::string sshUser, sshAuth = "key", sshPassword, sshKeyPath, sshAgent, sshIdentity;
  std::string protection;
  bool isSample = false;
};

// Compares by position, so the tables must list connections in the order the parser returns them.
// The size check comes first because the loop indexes both lists; when it fails, it leaves only
// this function, and the calling test goes on.
void Expect(const std::vector<Candidate>& got, const std::vector<Want>& want, std::string_view source) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    const Candidate& c = got[i];
    const Want& w = want[i];
    const store::Connection& k = c.connection;
    // Puts the entry's id into each failure message below, since the same checks run for every
    // row. The last Sequel Ace entry has an empty id, so its trace is blank.
    SCOPED_TRACE(w.externalId);
    EXPECT_EQ(c.sourceId, source);
    EXPECT_EQ(c.externalId, w.externalId);
    EXPECT_EQ(c.supported, w.supported);
    EXPECT_EQ(c.reason, w.reason);
    EXPECT_EQ(c.isSample, w.isSample);
    // Derived from the expected database password alone. "pro-agent" has only a tunnel password, "
    // pw ", so hasPassword must be false there.
    EXPECT_EQ(c.hasPassword, !w.password.empty());
    // Parsing alone must not set this flag; MarkDuplicates sets it in a separate step, against the
    // saved connections.
    EXPECT_FALSE(c.duplicate);
    // The id from the tool's file belongs in externalId. The connection's own id stays empty after
    // parsing.
    EXPECT_EQ(k.id, "");
    EXPECT_EQ(k.kind, w.kind);
    EXPECT_EQ(k.name, w.name);
    EXPECT_EQ(k.env, w.env);
    EXPECT_EQ(k.host, w.host);
    EXPECT_EQ(k.port, w.port);
    EXPECT_EQ(k.user, w.user);
    EXPECT_EQ(k.password, w.password);
    EXPECT_EQ(k.database, w.database);
    EXPECT_EQ(k.filePath, w.filePath);
    EXPECT_EQ(k.sslMode, w.sslMode);
    EXPECT_EQ(k.srv, w.srv);
    EXPECT_EQ(k.protection, w.protection);
    EXPECT_EQ(k.ssh.enabled, w.sshEnabled);
    EXPECT_EQ(k.ssh.host, w.sshHost);
    EXPECT_EQ(k.ssh.port, w.sshPort);
    EXPECT_EQ(k.ssh.user, w.sshUser);
    EXPECT_EQ(k.ssh.auth, w.sshAuth);
    EXPECT_EQ(k.ssh.password, w.sshPassword);
    EXPECT_EQ(k.ssh.key_path, w.sshKeyPath);
    EXPECT_EQ(k.ssh.agent_socket, w.sshAgent);
    EXPECT_EQ(k.ssh.identity_key, w.sshIdentity);
  }
}

// Expected from both the XML and the binary fixture. Spaces around the database and tunnel
// passwords must survive, as trimming would change the secret. In "tp-shop" a key path ending in
// .PUB is expected as the identity key too, with agent auth, so the suffix counts in capitals as
// well. "tp-duck" is unsupported but still listed, with a reason and its name, so nothing silently
// drops out of the import.
const std::vector<Want> kTablePlus = {
    {.externalId = "tp-orders",
     .kind = "postgres",
     .name = "R&D Orders",
     .env = "production",
     .host = "db.example.com",
     .port = 5432,
     .user = "app",
     .password = "  spaced pw  ",
     .database = "orders",
     .sslMode = "verify-full",
     .supported = true,
     .sshEnabled = true,
     .sshHost = "bastion.example.com",
     .sshUser = "ops",
     .sshAuth = "password",
     .sshPassword = " ssh pw "},
    {.externalId = "tp-shop",
     .kind = "mysql",
     .name = "shop (mysql.internal)",
     .env = "local",
     .host = "mysql.internal",
     .port = 3307,
     .user = "shop",
     .database = "shop",
     .sslMode = "require",
     .supported = true,
     .sshEnabled = true,
     .sshHost = "jump.internal",
     .sshPort = 2222,
     .sshUser = "deploy",
     .sshAuth = "agent",
     .sshKeyPath = "~/.ssh/deploy.PUB",
     .sshIdentity = "~/.ssh/deploy.PUB"},
    {.externalId = "tp-file",
     .kind = "sqlite",
     .name = "Local file",
     .env = "local",
     .port = 0,
     .filePath = "/data/app.db",
     .sslMode = "prefer",
     .supported = true},
    {.externalId = "tp-duck",
     .name = "Analytics",
     .env = "local",
     .port = 0,
     .sslMode = "prefer",
     .supported = false,
     .reason = "Unsupported engine (DuckDB)"},
    {.externalId = "tp-cache",
     .kind = "redis",
     .name = "Cache STAGING",
     .env = "staging",
     .host = "cache.internal",
     .port = 6380,
     .password = "r3dis",
     .sslMode = "require",
     .supported = true},
    {.externalId = "tp-atlas",
     .kind = "mongodb",
     .name = "Atlas",
     .env = "staging",
     .host = "cluster0.example.net",
     .port = 27017,
     .sslMode = "prefer",
     .supported = true,
     .srv = true,
     .sshEnabled = true,
     .sshHost = "jump",
     .sshAuth = "key",
     .sshKeyPath = "~/.ssh/jump_key"},
};

// The last entry has no id and its name equals its host, so neither an id nor a distinct name may
// be assumed. "Blog" expects agent auth although its tunnel is off.
const std::vector<Want> kSequelAce = {
    {.externalId = "101",
     .kind = "mysql",
     .name = "Blog",
     .env = "local",
     .host = "blog.internal",
     .port = 3306,
     .user = "wp",
     .database = "wordpress",
     .sslMode = "prefer",
     .supported = true,
     .sshAuth = "agent"},
    {.externalId = "202",
     .kind = "mysql",
     .name = "Billing prod",
     .env = "production",
     .host = "billing.internal",
     .port = 3310,
     .sslMode = "require",
     .supported = true,
     .sshEnabled = true,
     .sshHost = "bastion",
     .sshPort = 2200,
     .sshUser = "ops",
     .sshAuth = "key",
     .sshKeyPath = "~/.ssh/billing"},
    {.externalId = "",
     .kind = "mysql",
     .name = "10.0.0.7",
     .env = "local",
     .host = "10.0.0.7",
     .port = 3306,
     .sslMode = "prefer",
     .supported = true,
     .sshEnabled = true,
     .sshHost = "gw",
     .sshAuth = "agent"},
};

// Eight entries, whose positions DuplicatesOfSavedConnections also relies on: adding or moving one
// means updating its list of flags. "pro-billing" expects agent auth and no key path, which holds
// only while the home folder lacks .ssh/id_rsa. "pro-pub" pairs a .pub key path with the identity
// key, as in the TablePlus table, and "pro-config" keeps the auth value "config".
const std::vector<Want> kTablePro = {
    {.externalId = "pro-billing",
     .kind = "postgres",
     .name = "Billing Prod",
     .env = "production",
     .host = "pg.example.com",
     .port = 5432,
     .user = "billing",
     .password = "  keep  ",
     .database = "billing",
     .sslMode = "verify-ca",
     .supported = true,
     .sshEnabled = true,
     .sshHost = "bastion",
     .sshUser = "ops",
     .sshAuth = "agent",
     .protection = "confirm"},
    {.externalId = "pro-file",
     .kind = "sqlite",
     .name = "app.sqlite",
     .env = "local",
     .port = 0,
     .filePath = "/var/db/app.sqlite",
     .sslMode = "disable",
     .supported = true},
    {.externalId = "pro-duck",
     .name = "Warehouse",
     .env = "local",
     .port = 0,
     .sslMode = "disable",
     .supported = false,
     .reason = "Unsupported engine (duckdb)"},
    {.externalId = "pro-none",
     .name = "Mystery",
     .env = "local",
     .port = 0,
     .sslMode = "disable",
     .supported = false,
     .reason = "Unsupported engine (unknown)"},
    {.externalId = "pro-sample",
     .kind = "mysql",
     .name = "Sample MySQL",
     .env = "local",
     .host = "localhost",
     .port = 3306,
     .user = "root",
     .sslMode = "disable",
     .supported = true,
     .isSample = true},
    {.externalId = "pro-config",
     .kind = "mariadb",
     .name = "Staged",
     .env = "staging",
     .host = "maria.internal",
     .port = 3307,
     .sslMode = "disable",
     .supported = true,
     .sshEnabled = true,
     .sshHost = "prod-bastion",
     .sshPort = 2022,
     .sshUser = "cfg-user",
     .sshAuth = "config"},
    {.externalId = "pro-agent",
     .kind = "redis",
     .name = "Queue",
     .env = "local",
     .host = "redis.internal",
     .port = 6379,
     .sslMode = "disable",
     .supported = true,
     .sshEnabled = true,
     .sshHost = "tunnel.example",
     .sshAuth = "agent",
     .sshPassword = " pw ",
     .sshAgent = "/tmp/agent.sock"},
    {.externalId = "pro-pub",
     .kind = "mongodb",
     .name = "Keys",
     .env = "local",
     .host = "mongo.internal",
     .port = 27017,
     .sslMode = "disable",
     .supported = true,
     .srv = true,
     .sshEnabled = true,
     .sshHost = "gw",
     .sshAuth = "agent",
     .sshKeyPath = "~/.ssh/gw.pub",
     .sshIdentity = "~/.ssh/gw.pub"},
};

// Gives each test its own empty home folder. GoogleTest builds a new fixture object per test, so
// files that one test writes cannot be detected by another.
class Importer : public ::testing::Test {
 protected:
  // A home folder without ~/.ssh/id_rsa, so the default key counts as missing.
  testing::TempDir home_{"brume-import-home"};
  // Must stay declared after home_: members are initialized in declaration order, and this one
  // reads the folder's path. On teardown it is destroyed before the folder.
  ScopedEnv env_{"HOME", home_.Path().string()};

  std::string Junk() {
    fs::path p = home_.Path() / "junk.plist";
    // The space after \x02 also ends the hex escape, which would otherwise take in any hex digits
    // that followed. The bytes start neither like JSON nor with the "bplist" signature.
    WriteText(p, "\x01\x02 <x> not a property list");
    return p.string();
  }
};

// Both encodings are held to one table, so a value type that the binary reader decodes differently
// shows up as a mismatch in the second round.
TEST_F(Importer, TablePlusXMLAndBinaryReadAlike) {
  for (const char* file : {"tableplus.plist", "tableplus-binary.plist"}) {
    SCOPED_TRACE(file);
    auto got = ParseTablePlusFile(kBg, Fixture(file));
    // Stops before the result is dereferenced below; a failed parse holds an error and no list.
    ASSERT_TRUE(got) << got.error().Message();
    Expect(*got, kTablePlus, "tableplus");
  }
}

// The table is flat, so the order of its three rows is what checks that connections inside groups
// come out in file order.
TEST_F(Importer, SequelAceFlattensGroupsInFileOrder) {
  auto got = ParseSequelAceFile(kBg, Fixture("sequel-ace.plist"));
  ASSERT_TRUE(got) << got.error().Message();
  Expect(*got, kSequelAce, "sequel-ace");
  // Expect compares only the source id, so the display name is checked here.
  for (const Candidate& c : *got) EXPECT_EQ(c.sourceName, "Sequel Ace");
}

// The loop must run before the key file is written: until then "pro-billing" falls back to the
// agent. Writing the key first would break the comparison with kTablePro.
TEST_F(Importer, TableProListAndObjectFormsReadAlike) {
  for (const char* file : {"connections.json", "connections-object.json"}) {
    SCOPED_TRACE(file);
    auto got = ParseTableProFile(kBg, Fixture(file));
    ASSERT_TRUE(got) << got.error().Message();
    Expect(*got, kTablePro, "tablepro");
  }
  // With a default key that exists, the key stays.
  WriteText(home_.Path() / ".ssh/id_rsa", "key");
  // Parses the same fixture again, so the changed result can come only from the key file that now
  // exists.
  auto got = ParseTableProFile(kBg, Fixture("connections.json"));
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)[0].connection.ssh.auth, "key");
  // The path keeps its "~" form; the existence check must not replace it with the expanded home
  // path.
  EXPECT_EQ((*got)[0].connection.ssh.key_path, "~/.ssh/id_rsa");
}

// Separates input that is merely empty from input that is broken. A TablePro object with no
// connections list gives zero candidates without an error, while a wrong root type or a cut-off
// text fails under the tool's own prefix.
TEST_F(Importer, MalformedInputs) {
  struct Case {
    const char* name;
    // Lets parsers with different signatures share one table. The last case captures this because
    // Junk() writes its file only when the case runs, so the function must not outlive the
    // fixture.
    std::function<Result<std::vector<Candidate>>()> parse;
    std::string error;  // prefix; empty: succeeds with no candidates
  } cases[] = {
      {"TablePro object without connections", [] { return ParseTableProBytes(R"({"version": 1})"); }, ""},
      {"TablePro text", [] { return ParseTableProBytes("nope"); }, "parse TablePro JSON: "},
      {"TablePro number", [] { return ParseTableProBytes("42"); }, "parse TablePro JSON: "},
      {"TablePro wrong field type", [] { return ParseTableProBytes(R"([{"port": "x"}])"); }, "parse TablePro JSON: "},
      {"TablePlus text root", [] { return ParseTablePlusXML("<plist><string>x</string></plist>"); },
       "unexpected TablePlus plist root"},
      {"TablePlus cut short", [] { return ParseTablePlusXML("<plist><array><dict><key>ID</key>"); },
       "parse TablePlus plist: "},
      {"TablePlus mismatched tags", [] { return ParseTablePlusXML("<plist><array></dict></plist>"); },
       "parse TablePlus plist: "},
      {"Sequel Ace array root", [] { return ParseSequelAceXML("<plist><array/></plist>"); },
       "unexpected Sequel Ace plist root"},
      {"Sequel Ace no plist", [] { return ParseSequelAceXML("<xml/>"); }, "parse Sequel Ace plist: "},
      {"not a list of any kind", [this] { return ParseAnyFile(kBg, Junk()); }, "parse TablePlus plist: "},
  };
  for (const Case& c : cases) {
    auto got = c.parse();
    if (c.error.empty()) {
      ASSERT_TRUE(got) << c.name << ": " << got.error().Message();
      EXPECT_TRUE(got->empty()) << c.name;
    } else {
      ASSERT_FALSE(got) << c.name;
      // Only the start is compared, as several cases list just the prefix and leave the detail
      // after it open.
      EXPECT_TRUE(got.error().Message().starts_with(c.error)) << c.name << ": " << got.error().Message();
    }
  }
  // The "bplist00" signature sends the text to the binary reader although the rest is not valid,
  // so the error carries the binary prefix and not the XML one.
  auto garbage = ParsePlistFile("bplist00garbage");
  ASSERT_FALSE(garbage);
  EXPECT_TRUE(garbage.error().Message().starts_with("convert binary plist: ")) << garbage.error().Message();
}

// All paths go in under the source "file", so the parser has to be chosen from the content. The
// sourceId of the first candidate shows which one was used.
TEST_F(Importer, PickedFilesAreSniffed) {
  fs::path empty = home_.Path() / "empty.json";
  // A file of nothing but whitespace must be reported as empty, not as a JSON or property list
  // error.
  WriteText(empty, " \n\t");
  struct Case {
    std::string path;
    std::string source;  // the parser that read it, or the error
    // Zero doubles as the mark for an expected failure, in which case source holds the start of
    // the error. A file that reads well with no candidates cannot be written as a case here.
    size_t count;
  } cases[] = {
      {Fixture("connections.json"), "tablepro", 8},          {Fixture("connections-object.json"), "tablepro", 8},
      {Fixture("tableplus.plist"), "tableplus", 6},          {Fixture("tableplus-binary.plist"), "tableplus", 6},
      {Fixture("sequel-ace.plist"), "sequel-ace", 3},        {empty.string(), "file is empty", 0},
      {(home_.Path() / "absent.json").string(), "open ", 0},
  };
  for (const Case& c : cases) {
    auto got = ScanSource(kBg, "file", c.path);
    if (c.count == 0) {
      ASSERT_FALSE(got) << c.path;
      EXPECT_TRUE(got.error().Message().starts_with(c.source)) << got.error().Message();
      continue;
    }
    ASSERT_TRUE(got) << c.path << ": " << got.error().Message();
    // Must stop the test on a mismatch, because front() on an empty list is undefined.
    ASSERT_EQ(got->size(), c.count) << c.path;
    EXPECT_EQ(got->front().sourceId, c.source) << c.path;
  }
}

// A picked file's faults are told in plain words: which entry and field, where the text stops,
// with no parser codes and no other tool's name.
TEST_F(Importer, PickedJsonFileErrorsSayWhatIsWrong) {
  // Entries and columns count from 1. The cut-off text is 36 characters long, so its error points
  // one past the end, at column 37. In the last case two spaces precede "oops" on the second line,
  // which gives column 3.
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"connections":[{"name":5}]})", R"(connection 1: "name" should be text, not a number)"},
      {R"([{"name":"a","port":5432},{"name":"b","port":"5432"}])",
       R"(connection 2: "port" should be a whole number, not text)"},
      {R"([{"name":"a","sshEnabled":"yes"}])", R"(connection 1: "sshEnabled" should be true or false, not text)"},
      {R"({"connections":[{"name":"a"}, 7]})", "connection 2 is a number, not an object with fields"},
      {R"({"connections":{"name":"a"}})", "the connections are not a list"},
      {R"({"connections":[{"name":"a", "host":)", "the file is not valid JSON: it ends too early (line 1, column 37)"},
      {"[{\"name\": \"a\"}\n  oops]", "the file is not valid JSON: unexpected text at line 2, column 3"},
  };
  for (const Case& c : cases) {
    fs::path file = home_.Path() / "picked.json";
    WriteText(file, c.text);
    auto got = ScanSource(kBg, "file", file.string());
    ASSERT_FALSE(got) << c.text;
    // Compares the whole message, so a stray prefix or parser code fails the test, unlike the
    // prefix checks in MalformedInputs.
    EXPECT_EQ(got.error().Message(), c.error) << c.text;
  }
  // TablePro's own file is still named as such.
  auto pro = ParseTableProBytes(R"({"connections":[{"name":5}]})");
  ASSERT_FALSE(pro);
  // The same fault as in the first case above, but read by the tool's own parser, which adds its
  // prefix to the shared wording.
  EXPECT_EQ(pro.error().Message(), R"(parse TablePro JSON: connection 1: "name" should be text, not a number)");
}

// Starts from an empty home, then adds files at some of the tools' possible locations. Tools
// without a file are still listed as not detected, except Sequel Ace, so the list grows from two
// entries to three.
TEST_F(Importer, DetectsToolFilesUnderTheHomeFolder) {
  auto none = DetectSourcesInHome(kBg, home_.Path().string());
  ASSERT_EQ(none.size(), 2U);  // Sequel Ace is listed only when found
  EXPECT_EQ(none[0].id, "tableplus");
  EXPECT_EQ(none[0].name, "TablePlus");
  EXPECT_FALSE(none[0].detected);
  EXPECT_EQ(none[1].id, "tablepro");

  fs::path pro = home_.Path() / "Library/Containers/com.TablePro/Data/Library/Application Support/TablePro";
  // copy_file does not create missing folders, so they have to exist first.
  fs::create_directories(pro);
  fs::copy_file(Fixture("connections.json"), pro / "connections.json");
  // A file in the Sequel Pro folder is reported under the "sequel-ace" id.
  fs::path sequel = home_.Path() / "Library/Application Support/Sequel Pro/Data";
  fs::create_directories(sequel);
  fs::copy_file(Fixture("sequel-ace.plist"), sequel / "Favorites.plist");
  // A folder where TablePlus's file would be is not a file; a broken file counts 0.
  fs::create_directories(home_.Path() / "Library/Application Support/com.tinyapp.TablePlus/Data/Connections.plist");
  WriteText(home_.Path() / "Library/Application Support/com.tinyapp.TablePlus-setapp/Data/Connections.plist",
            "<plist><array>");

  // Takes no home argument, so it finds the test folder through the HOME value that env_ set. The
  // earlier call passed the folder directly.
  auto found = DetectSources(kBg);
  ASSERT_EQ(found.size(), 3U);
  struct Case {
    const char* id;
    bool detected;
    int64_t count;
    const char* path_end;
  } cases[] = {
      {"tableplus", true, 0, "TablePlus-setapp/Data/Connections.plist"},
      {"tablepro", true, 8, "Containers/com.TablePro/Data/Library/Application Support/TablePro/connections.json"},
      {"sequel-ace", true, 3, "Sequel Pro/Data/Favorites.plist"}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(found[i].id, cases[i].id);
    EXPECT_EQ(found[i].detected, cases[i].detected);
    // For TablePlus, detected is true while the count is 0: the cut-short list is found at the
    // second location, but it cannot be read.
    EXPECT_EQ(found[i].count, cases[i].count);
    // Only the end is compared, since the front of the path is the temporary home folder.
    EXPECT_TRUE(found[i].path.ends_with(cases[i].path_end)) << found[i].path;
  }
  // With an empty path, ScanSource looks up the tool's file itself and reads all eight connections
  // from the container folder.
  auto scanned = ScanSource(kBg, "tablepro", "");
  ASSERT_TRUE(scanned);
  EXPECT_EQ(scanned->size(), 8U);
  // Detection hides the fault behind a count of 0; scanning the same source has to return the
  // parse error.
  auto broken = ScanSource(kBg, "tableplus", "");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().Message().starts_with("parse TablePlus plist: "));
}

TEST_F(Importer, ScanErrors) {
  auto unknown = ScanSource(kBg, "navicat", "");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Message(), "unknown import source \"navicat\"");
  // The home folder holds no files in this test, so a known source fails because its file is
  // missing, with the tool's display name in the message.
  auto missing = ScanSource(kBg, "tableplus", "");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "TablePlus connections file not found in your home folder");
}

TEST_F(Importer, DuplicatesOfSavedConnections) {
  auto candidates = ParseTableProFile(kBg, Fixture("connections.json")).value();
  // Meant to match "pro-billing" despite a different name: host, database and tunnel host differ
  // only in case, and port 0 counts as the engine's default.
  store::Connection billing;
  billing.kind = "postgres";
  billing.name = "Some other name";
  billing.host = "PG.example.com";
  billing.port = 0;  // read as 5432
  billing.database = "BILLING";
  billing.user = "billing";
  billing.ssh.host = "Bastion";
  store::Connection file;
  file.kind = "sqlite";
  // Normalizes to /var/db/app.sqlite, the path of "pro-file", so paths must not be compared as raw
  // text.
  file.filePath = "/var/db/../db/app.sqlite";
  store::Connection named;
  named.kind = "redis";
  // Has no host, so it can match "Queue" only by kind and name, with case and outer spaces
  // ignored.
  named.name = " queue ";
  store::Connection other_kind;
  other_kind.kind = "mysql";
  // Shares its name with "pro-pub", which is a mongodb connection, so a name match across kinds
  // must not count.
  other_kind.name = "Keys";
  MarkDuplicates(candidates, {billing, file, named, other_kind});
  // Follows the order of kTablePro: the first two match by server and by file, and the seventh,
  // "pro-agent", by name.
  std::vector<bool> want = {true, true, false, false, false, false, true, false};
  ASSERT_EQ(candidates.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(candidates[i].duplicate, want[i]) << candidates[i].externalId;
}

// Each word goes through all three mappers, so a row also checks the two mappers it is not meant
// for. Their fallbacks are an empty engine, "prefer" and "key". An empty word is the exception for
// SSL: it maps to "disable", not "prefer".
TEST(ImporterMapping, WordsOfTheTools) {
  struct Case {
    std::string_view in, engine, ssl, auth;
  } cases[] = {
      {"PostgreSQL", "postgres", "prefer", "key"},
      {"CockroachDB", "postgres", "prefer", "key"},
      {"MariaDB", "mariadb", "prefer", "key"},
      {"libsql", "sqlite", "prefer", "key"},
      {"Valkey", "redis", "prefer", "key"},
      {" Mongo ", "mongodb", "prefer", "key"},
      {"", "", "disable", "key"},
      {"Disabled", "", "disable", "key"},
      {"REQUIRED", "", "require", "key"},
      {"verify_ca", "", "verify-ca", "key"},
      {"verify-identity", "", "verify-full", "key"},
      {"1Password", "", "prefer", "agent"},
      {"sshConfig", "", "prefer", "config"},
      {"Password", "", "prefer", "password"},
      {"keychain", "", "prefer", "agent"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MapEngine(c.in), c.engine) << c.in;
    EXPECT_EQ(MapSSLMode(c.in), c.ssl) << c.in;
    EXPECT_EQ(MapSSHAuth(c.in), c.auth) << c.in;
  }
  struct EnvCase {
    std::string_view name, label, color, env;
  } envs[] = {
      {"x", "Production", "", "production"}, {"x", "Staging", "", "staging"},      {"x", "DEV", "red", "local"},
      {"x", "local", "red", "local"},        {"x", "", " #EF4444 ", "production"}, {"x", "", "amber", "staging"},
      {"API PROD", "", "", "production"},    {"stage", "", "", "staging"},         {"x", "qa", "blue", "local"},
  };
  // A recognized label beats the color: "DEV" with red stays local, although a red code with no
  // label gives production. With both empty the name decides, so "API PROD" is production. The
  // unknown label "qa" with blue ends up local.
  for (const EnvCase& c : envs) EXPECT_EQ(InferEnv(c.name, c.label, c.color), c.env) << c.name << c.label;
  // Passes over the empty entry and "main" while a real path follows. The next check shows that
  // "main" is still returned, trimmed, when nothing better is left.
  EXPECT_EQ(FirstPath({"", "main", "db.sqlite"}), "db.sqlite");
  EXPECT_EQ(FirstPath({"", " main "}), "main");
}

}  // namespace
}  // namespace brume::importer
