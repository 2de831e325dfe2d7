// The JSON text of the records that cross the bridge, byte for byte: the interface and the
// stored change log read exactly these keys, so a change of spelling, order, null or
// left-out key is a change of the wire format, not a refactoring.
#include <gtest/gtest.h>

#include <functional>

#include "base/json_writer.h"
#include "db/capture/capture.h"
#include "db/client.h"
#include "db/records.h"
#include "db/redis/redis_capture.h"
#include "db/redis/redis_json.h"
#include "services/client_service.h"
#include "services/write_pipeline.h"
#include "store/store.h"

namespace brume {
namespace {

using db::Cell;
using db::RowMap;

// One record type's checks behind plain functions, so that records of unrelated types fit in one
// vector. Case fills it from a value, Strict and Streams adjust it, Cases lists the records and
// both tests walk that list.
struct WireCase {
  std::string name;
  // Keys stand in alphabetical order, at the nested levels too.
  std::string expected;
  std::function<std::string()> written;           // to_json, dumped
  std::function<std::string(const Json&)> again;  // read back from JSON and written again
  // It stays empty for a record without such a writer, and the test then skips that comparison.
  std::function<std::string()> streamed;          // the reply writer, where the record has one
  // Empty means that the streamed text must equal the expected one.
  std::string streamedExpected;                   // where it writes a whole double without ".0"
  // This covers null keys only; a missing key must read as the default for strict records as well.
  bool lenient = true;                            // a null key reads as the default
  std::function<std::string()> empty;             // the default record, written
};

// Builds the checks from the record's type alone, so a new record needs only a value and its text.
// The closures hold their own copy of the value, because many callers pass a temporary that is
// gone before the tests run them.
template <class T>
WireCase Case(std::string name, const T& value, std::string expected) {
  WireCase c;
  c.name = std::move(name);
  c.expected = std::move(expected);
  c.written = [value] { return Json(value).dump(); };
  // Reading goes through the typed record, so a key that the reader ignores comes back as the
  // default and changes the text.
  c.again = [](const Json& j) { return Json(j.get<T>()).dump(); };
  c.empty = [] { return Json(T{}).dump(); };
  // The writer is looked up at compile time, first by plain name, which also searches the record's
  // own namespace, then explicitly in db. The branch not taken is never instantiated, so a record
  // with neither writer still compiles and leaves the function empty.
  if constexpr (requires(JsonWriter & w) { WriteJson(w, value); }) {
    c.streamed = [value] {
      std::string out;
      JsonWriter w(out);
      WriteJson(w, value);
      return out;
    };
  } else if constexpr (requires(JsonWriter & w) { db::WriteJson(w, value); }) {
    c.streamed = [value] {
      std::string out;
      JsonWriter w(out);
      db::WriteJson(w, value);
      return out;
    };
  }
  return c;
}

// For records whose reader is not required to take null in place of each key. It only switches off
// the all-null check; the others still run.
template <class T>
WireCase Strict(std::string name, const T& value, std::string expected) {
  WireCase c = Case(std::move(name), value, std::move(expected));
  c.lenient = false;
  return c;
}

// The reply writer writes a whole double as an integer ("0"); the text parses the same.
WireCase Streams(WireCase c, std::string text) {
  // An empty QueryResult shows the difference: its duration is "0.0" through the JSON value and
  // "0" through the reply writer.
  c.streamedExpected = std::move(text);
  return c;
}

// The same keys, every one null (top level only).
Json AllNull(const Json& j) {
  // Starting from an object matters for a record whose text is "{}": with no keys to copy, the
  // result is still an object and not null.
  Json out = Json::object();
  for (auto it = j.begin(); it != j.end(); ++it) out[it.key()] = nullptr;
  return out;
}

// Builds the filled records first, then pairs each value with its literal text. Filled fields get
// values that differ from the defaults, so that a dropped or swapped one shows in the text.
// Several samples are nested in later ones, such as the column in the result and the statement
// change in the preview, so altering one means altering each text that contains it.
std::vector<WireCase> Cases() {
  // The last two values are the primary key flag and the nullable flag, in that order; the text
  // lists them the other way round.
  db::Column col{"id", "int4", true, false};
  db::QueryResult result;
  result.statement = "select 1";
  result.columns = std::vector<db::Column>{col};
  // A cell is text or nothing, so this row is written as ["1",null]: the number stays a quoted
  // string.
  result.rows = {{Cell("1"), std::nullopt}};
  result.hasRows = true;
  result.rowsAffected = 2;
  result.command = "SELECT";
  // A duration with a fraction reads the same from both writers, so this record needs no separate
  // streamed text.
  result.durationMs = 1.5;
  result.truncated = true;
  result.error = "e";
  // The stable order flag is left unset on purpose of contrast: its key is written as false, not
  // left out.
  db::TableData page;
  page.columns = {col};
  page.rows = {{Cell("x")}};
  page.total = 9;
  page.totalExact = true;
  page.durationMs = 0.25;
  page.sql = "SELECT * FROM t";
  page.primaryKey = {"id"};
  page.editable = true;

  db::ChangeSet changes;
  changes.schema = "public";
  changes.table = "t";
  changes.primaryKey = {"id"};
  // The first map finds the row and the second holds the new values. An empty value is written as
  // null under its column, which differs from leaving the column out. The deletes are never set
  // and appear as null, not as an empty list.
  changes.updates = {db::RowUpdate{RowMap{{"id", "1"}}, RowMap{{"v", std::nullopt}}}};
  changes.inserts = {RowMap{{"id", "2"}}};
  db::TableDataRequest request{"public", "t", 2, 50, {db::SortSpec{"id", true}}, "id > 1"};

  // The after image stays unset and is written as null. The restore text is treated differently:
  // its key appears here because it has a value, and is absent from the empty row change.
  db::RowChange row;
  row.key = RowMap{{"id", "1"}};
  row.before = RowMap{{"id", "1"}, {"v", "a"}};
  row.restore = "r";
  db::StatementChange change;
  change.sql = "UPDATE t SET v = 'b'";
  change.op = "update";
  change.schema = "public";
  change.table = "t";
  change.primaryKey = {"id"};
  change.rowsAffected = 1;
  change.rows = {row};
  change.undoable = true;
  change.reason = "why";
  db::Capture capture;
  capture.statements = {change};
  capture.plain = true;
  // The last member is the row as it is now; having none gives "current":null.
  db::RevertConflict conflict{"t", RowMap{{"id", "1"}}, RowMap{{"v", "a"}}, std::nullopt};

  // Only the hash is filled. The list, set, stream and sorted set keys must still be written, as
  // null.
  db::RedisKeyDetail detail;
  detail.key = "k";
  detail.type = "hash";
  detail.ttl_ms = 5;
  detail.memory_bytes = 64;
  detail.encoding = "listpack";
  detail.length = 1;
  detail.hash = std::vector<db::RedisKV>{{"f", "v"}};

  // The two nested blocks follow different rules. The TLS block writes just the path that is set,
  // and an empty one is "{}", while the SSH block writes all its keys, with empty strings for the
  // unset ones.
  store::Connection conn;
  conn.id = "c1";
  conn.tls.ca_cert_path = "/ca.pem";
  conn.ssh.enabled = true;
  conn.ssh.host = "bastion";
  conn.ssh.port = 22;
  conn.ssh.agent_socket = "/run/agent";

  services::Preview preview;
  preview.previewId = "p";
  preview.connName = "n";
  preview.kind = "postgres";
  preview.protection = "confirm";
  preview.requiresAuth = true;
  preview.statements = {change};
  preview.revertOf = 4;
  preview.conflicts = {conflict};
  // In order: the log entry's id, the results, the statements and the duration. With nothing set,
  // both lists are written as [], not null.
  services::ApplyResult applied{7, {result}, {change}, 3.5};
  services::ChangeDetail detailed;
  detailed.entry.id = 3;
  detailed.entry.summary = "1 row";
  // This text must not appear in the expected JSON. The detail carries the SQL and the statements
  // as keys of their own beside the entry's fields.
  detailed.entry.payload = "never sent";
  detailed.sql = "DELETE FROM t";
  detailed.statements = {change};
  services::ExecuteResponse executed;
  executed.results = {result};
  // A whole number on purpose: it becomes "2.0" in the JSON value and "2" in the reply writer,
  // which is why this record has two texts.
  executed.durationMs = 2;
  executed.entryId = 1;
  // The full table key is written only when there is something in it; the empty response has no
  // such key.
  executed.full_table = {db::FullTableWrite{"delete", "t", "DELETE FROM t"}};

  // Filled and empty forms of a record often stand side by side because the empty form shows which
  // keys turn into null, [] or {} and which vanish. In an empty QueryResult the columns are null
  // but the rows are []. Adjacent raw strings join into one text, so a break between them adds
  // nothing to it. The Redis value with a backslash, a quote and a line break checks the escaping.
  return {
      Strict("Column", col, R"({"name":"id","nullable":false,"primaryKey":true,"type":"int4"})"),
      Strict("QueryResult", result,
             R"({"columns":[{"name":"id","nullable":false,"primaryKey":true,"type":"int4"}],"command":"SELECT",)"
             R"("durationMs":1.5,"error":"e","hasRows":true,"rows":[["1",null]],"rowsAffected":2,)"
             R"("statement":"select 1","truncated":true})"),
      Streams(Strict("QueryResult empty", db::QueryResult{},
                     R"({"columns":null,"command":"","durationMs":0.0,"error":"","hasRows":false,"rows":[],)"
                     R"("rowsAffected":0,"statement":"","truncated":false})"),
              R"({"columns":null,"command":"","durationMs":0,"error":"","hasRows":false,"rows":[],)"
              R"("rowsAffected":0,"statement":"","truncated":false})"),
      Strict("TableInfo", db::TableInfo{"public", "t", "view", 7},
             R"({"name":"t","rowEstimate":7,"schema":"public","type":"view"})"),
      Strict(
          "TableData", page,
          R"({"columns":[{"name":"id","nullable":false,"primaryKey":true,"type":"int4"}],"durationMs":0.25,)"
          R"("editable":true,"primaryKey":["id"],"rows":[["x"]],"sql":"SELECT * FROM t","stableOrder":false,"total":9,"totalExact":true})"),
      Case("SortSpec", db::SortSpec{"id", true}, R"({"column":"id","desc":true})"),
      Case(
          "TableDataRequest", request,
          R"({"page":2,"pageSize":50,"schema":"public","sort":[{"column":"id","desc":true}],"table":"t","where":"id > 1"})"),
      Case("TableDataRequest empty", db::TableDataRequest{},
           R"({"page":0,"pageSize":0,"schema":"","sort":null,"table":"","where":""})"),
      Case("ChangeSet", changes,
           R"({"deletes":null,"inserts":[{"id":"2"}],"primaryKey":["id"],"schema":"public","table":"t",)"
           R"("updates":[{"key":{"id":"1"},"values":{"v":null}}]})"),
      Case("FullTableWrite", db::FullTableWrite{"delete", "t", "DELETE FROM t"},
           R"({"op":"delete","statement":"DELETE FROM t","table":"t"})"),
      Case("RowChange", row, R"({"after":null,"before":{"id":"1","v":"a"},"key":{"id":"1"},"restore":"r"})"),
      Case("RowChange empty", db::RowChange{}, R"({"after":null,"before":null,"key":{}})"),
      Case(
          "StatementChange", change,
          R"({"afterPending":false,"op":"update","primaryKey":["id"],"reason":"why",)"
          R"("rows":[{"after":null,"before":{"id":"1","v":"a"},"key":{"id":"1"},"restore":"r"}],)"
          R"("rowsAffected":1,"schema":"public","sql":"UPDATE t SET v = 'b'","table":"t","truncated":false,"undoable":true})"),
      Case("StatementChange empty", db::StatementChange{},
           R"({"afterPending":false,"op":"","primaryKey":null,"reason":"","rows":[],"rowsAffected":0,"schema":"",)"
           R"("sql":"","table":"","truncated":false,"undoable":false})"),
      Case("Capture empty", db::Capture{}, R"({"partial":false,"plain":false,"results":null,"statements":null})"),
      Case("RevertConflict", conflict, R"({"current":null,"expected":{"v":"a"},"key":{"id":"1"},"table":"t"})"),
      Case("WriteRequest", db::WriteRequest{"UPDATE t SET v = 1", changes},
           R"({"changeSet":{"deletes":null,"inserts":[{"id":"2"}],"primaryKey":["id"],"schema":"public","table":"t",)"
           R"("updates":[{"key":{"id":"1"},"values":{"v":null}}]},"sql":"UPDATE t SET v = 1"})"),
      Case("WriteRequest empty", db::WriteRequest{}, R"({"changeSet":null,"sql":""})"),
      Case("RedisScanPage", db::RedisScanPage{{db::RedisKeySummary{"k", "string", -1}}, 17, 40},
           R"({"cursor":17,"keys":[{"key":"k","ttlMs":-1,"type":"string"}],"total":40})"),
      Case("RedisKeyDetail", detail,
           R"({"encoding":"listpack","hash":[{"key":"f","value":"v"}],"hexVal":"","isBinary":false,"key":"k",)"
           R"("length":1,"list":null,"memoryBytes":64,"set":null,"stream":null,"stringVal":"","truncated":false,)"
           R"("ttlMs":5,"type":"hash","zset":null})"),
      Case("RedisZMember", db::RedisZMember{"m", 1.5}, R"({"member":"m","score":1.5})"),
      Case("RedisStreamEntry", db::RedisStreamEntry{"1-0", {{"f", "v"}}},
           R"({"fields":[{"key":"f","value":"v"}],"id":"1-0"})"),
      Case("RedisCommandDoc", db::RedisCommandDoc{"GET", "Get a value", "string"},
           R"({"group":"string","name":"GET","summary":"Get a value"})"),
      Case("RedisResult", db::RedisResult{"GET k", "v", "", 0.5, 1},
           R"({"command":"GET k","durationMs":0.5,"error":"","items":false,"lines":1,"value":"v"})"),
      Strict("RedisResponse",
             services::RedisResponse{std::vector{db::RedisResult{"KEYS *", "a\\\"b\nc", "", 0.5, 2, true}}, 0},
             R"({"entryId":0,"results":[{"command":"KEYS *","durationMs":0.5,"error":"","items":true,"lines":2,)"
             R"("value":"a\\\"b\nc"}]})"),
      Strict("RedisResponse empty", services::RedisResponse{}, R"({"entryId":0,"results":null})"),
      Case("RedisWriteRequest", db::RedisWriteRequest{"", {{"SET", "k", "v"}}},
           R"({"commands":[["SET","k","v"]],"script":""})"),
      Strict("Connection", conn,
             R"({"color":"","createdAt":0,"database":"","env":"","filePath":"","groupName":"","host":"","icon":"",)"
             R"("id":"c1","kind":"","name":"","params":"","password":"","port":0,"protection":"","sortOrder":0,)"
             R"("srv":false,"ssh":{"agentSocket":"/run/agent","auth":"","enabled":true,"host":"bastion","keyPath":"",)"
             R"("passphrase":"","password":"","port":22,"user":""},"sslMode":"","tls":{"caCertPath":"/ca.pem"},)"
             R"("updatedAt":0,"user":""})"),
      Case("TLSConfig empty", store::TLSConfig{}, R"({})"),
      Case("Preview", preview,
           R"({"authFallback":false,"conflicts":[{"current":null,"expected":{"v":"a"},"key":{"id":"1"},"table":"t"}],)"
           R"("connName":"n","env":"","kind":"postgres","plain":false,"previewId":"p","protection":"confirm",)"
           R"("requiresAuth":true,"revertOf":4,"statements":[{"afterPending":false,"op":"update","primaryKey":["id"],)"
           R"("reason":"why","rows":[{"after":null,"before":{"id":"1","v":"a"},"key":{"id":"1"},"restore":"r"}],)"
           R"("rowsAffected":1,"schema":"public","sql":"UPDATE t SET v = 'b'","table":"t","truncated":false,)"
           R"("undoable":true}],"undoable":false})"),
      Case("ApplyResult empty", services::ApplyResult{},
           R"({"durationMs":0.0,"entryId":0,"results":[],"statements":[]})"),
      Case("ApplyResult", applied,
           R"({"durationMs":3.5,"entryId":7,"results":[{"columns":[{"name":"id","nullable":false,"primaryKey":true,)"
           R"("type":"int4"}],"command":"SELECT","durationMs":1.5,"error":"e","hasRows":true,"rows":[["1",null]],)"
           R"("rowsAffected":2,"statement":"select 1","truncated":true}],"statements":[{"afterPending":false,)"
           R"("op":"update","primaryKey":["id"],"reason":"why","rows":[{"after":null,"before":{"id":"1","v":"a"},)"
           R"("key":{"id":"1"},"restore":"r"}],"rowsAffected":1,"schema":"public","sql":"UPDATE t SET v = 'b'",)"
           R"("table":"t","truncated":false,"undoable":true}]})"),
      Case("changePayload", services::ChangePayload{"DELETE FROM t", {}}, R"({"sql":"DELETE FROM t","statements":[]})"),
      Strict("ChangeDetail", detailed,
             R"({"connKey":"","connName":"","createdAt":0,"database":"","env":"","error":"","id":3,"protection":"",)"
             R"("revertOf":0,"revertedBy":0,"source":"","sql":"DELETE FROM t","statements":[{"afterPending":false,)"
             R"("op":"update","primaryKey":["id"],"reason":"why","rows":[{"after":null,"before":{"id":"1","v":"a"},)"
             R"("key":{"id":"1"},"restore":"r"}],"rowsAffected":1,"schema":"public","sql":"UPDATE t SET v = 'b'",)"
             R"("table":"t","truncated":false,"undoable":true}],"status":"","summary":"1 row","undoable":false})"),
      Streams(
          Case("ExecuteResponse", executed,
               R"({"durationMs":2.0,"entryId":1,"fullTable":[{"op":"delete","statement":"DELETE FROM t","table":"t"}],)"
               R"("results":[{"columns":[{"name":"id","nullable":false,"primaryKey":true,"type":"int4"}],)"
               R"("command":"SELECT","durationMs":1.5,"error":"e","hasRows":true,"rows":[["1",null]],"rowsAffected":2,)"
               R"("statement":"select 1","truncated":true}]})"),
          R"({"durationMs":2,"entryId":1,"fullTable":[{"op":"delete","statement":"DELETE FROM t","table":"t"}],)"
          R"("results":[{"columns":[{"name":"id","nullable":false,"primaryKey":true,"type":"int4"}],)"
          R"("command":"SELECT","durationMs":1.5,"error":"e","hasRows":true,"rows":[["1",null]],"rowsAffected":2,)"
          R"("statement":"select 1","truncated":true}]})"),
      Streams(
          Case("ExecuteResponse empty", services::ExecuteResponse{}, R"({"durationMs":0.0,"entryId":0,"results":[]})"),
          R"({"durationMs":0,"entryId":0,"results":[]})"),
  };
}

// Each record is checked in up to three ways against its literal text: written from the value,
// streamed by the reply writer, and read from the text and written again.
TEST(WireFormat, RecordsWriteTheTextTheInterfaceReads) {
  for (const WireCase& c : Cases()) {
    // Failures inside the loop would otherwise all point at the same line; the trace adds the
    // record's name.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.written(), c.expected);
    if (c.streamed) {
      EXPECT_EQ(c.streamed(), c.streamedExpected.empty() ? c.expected : c.streamedExpected);
    }
    // Starting from the literal text, not from the written one, keeps this check independent of
    // the first. A key that is written but not read back fails only here.
    EXPECT_EQ(c.again(Json::parse(c.expected)), c.expected);
  }
}

// Guards reading of JSON that lacks keys or holds null in them. The result is compared as text
// with a default record, whose exact form the "empty" cases above pin down for some of the types.
TEST(WireFormat, NullAndMissingKeysReadAsDefaults) {
  for (const WireCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    // Runs for strict records too, so no reader may insist on a key being present.
    EXPECT_EQ(c.again(Json::object()), c.empty());
    if (c.lenient) {
      // For SortSpec the input is {"column":null,"desc":null}, and it must write the same text as
      // SortSpec{}. Nested objects are replaced as a whole, so nulls deeper down are not tried.
      EXPECT_EQ(c.again(AllNull(Json::parse(c.expected))), c.empty());
    }
  }
}

}  // namespace
}  // namespace brume
