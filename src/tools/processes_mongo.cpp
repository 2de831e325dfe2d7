// The operations a MongoDB server is running (currentOp), and ending one (killOp).
#include <algorithm>
#include <charconv>

#include "db/mongo/mongo_client.h"
#include "db/mongo/mongo_json.h"
#include "tools/processes.h"

namespace brume::db {

namespace {

// A missing key and a value that is not a string both give "", so a caller cannot tell them apart.
std::string Text(const bson_t* doc, const char* key) {
  bson_iter_t it;
  if (bson_iter_init_find(&it, doc, key) && BSON_ITER_HOLDS_UTF8(&it)) return bson_iter_utf8(&it, nullptr);
  return "";
}

// The opid in its default text form: numbers in decimal, strings (a router's "shard:n") as they are.
std::string OpID(const bson_iter_t* it) {
  switch (bson_iter_type(it)) {
    case BSON_TYPE_INT32: return std::to_string(bson_iter_int32(it));
    case BSON_TYPE_INT64: return std::to_string(bson_iter_int64(it));
    case BSON_TYPE_DOUBLE: return fmt::format("{}", bson_iter_double(it));
    case BSON_TYPE_UTF8: return bson_iter_utf8(it, nullptr);
    default: return "";
  }
}

}  // namespace

Result<std::vector<ProcessInfo>> ListMongoProcesses(const Context& ctx, MongoClient& client) {
  // Declared before the database handle so that it is released after it: the handle belongs to the
  // leased client.
  auto lease = client.Lease();
  MongoDatabase admin(mongoc_client_get_database(lease.Client(), "admin"));
  bson_t* cmd = BCON_NEW("currentOp", BCON_BOOL(true));
  BsonReply reply;
  auto ran = RunMongoCommand(ctx, admin.get(), cmd, reply.Get());
  // Freed before the result is checked, because the check may return early and the command would
  // then leak.
  bson_destroy(cmd);
  BRUME_CHECK(ran);
  std::vector<ProcessInfo> out;
  bson_iter_t it, ops;
  // A reply without an "inprog" array counts as an empty list, not as an error.
  if (!bson_iter_init_find(&it, reply.Get(), "inprog") || !BSON_ITER_HOLDS_ARRAY(&it) ||
      !bson_iter_recurse(&it, &ops)) {
    return out;
  }
  while (bson_iter_next(&ops)) {
    if (!BSON_ITER_HOLDS_DOCUMENT(&ops)) continue;
    uint32_t len;
    const uint8_t* data;
    bson_iter_document(&ops, &len, &data);
    // A view into the reply's memory, so it needs no destroy but is valid only while the reply
    // lives. What is kept is copied into strings.
    bson_t op;
    if (!bson_init_static(&op, data, len)) continue;
    bson_iter_t f;
    // Without an opid the operation could not be named in a later kill, so it is not listed.
    if (!bson_iter_init_find(&f, &op, "opid")) continue;
    ProcessInfo p;
    p.id = OpID(&f);
    std::string ns = Text(&op, "ns");
    // The part before the first dot is the database: "shop.orders.old" gives "shop". With no dot,
    // find returns npos and the whole text is kept.
    p.database = ns.substr(0, ns.find('.'));
    p.command = Text(&op, "op");
    p.host = Text(&op, "client");
    p.application = Text(&op, "appName");
    p.state =
        bson_iter_init_find(&f, &op, "active") && BSON_ITER_HOLDS_BOOL(&f) && bson_iter_bool(&f) ? "active" : "idle";
    if (bson_iter_init_find(&f, &op, "microsecs_running") &&
        (BSON_ITER_HOLDS_INT64(&f) || BSON_ITER_HOLDS_INT32(&f) || BSON_ITER_HOLDS_DOUBLE(&f))) {
      // Microseconds to milliseconds: 2500 becomes 2.5. Without a numeric value the duration stays
      // 0.
      p.durationMs = bson_iter_as_double(&f) / 1000.0;
    }
    if (bson_iter_init_find(&f, &op, "command") && BSON_ITER_HOLDS_DOCUMENT(&f)) {
      // len and data can be reused because op already holds its own pointer and length.
      bson_iter_document(&f, &len, &data);
      bson_t command;
      if (bson_init_static(&command, data, len)) p.query = RelaxedJSON(&command);
    }
    out.push_back(std::move(p));
  }
  // Active operations first, then the longest running; equal ones keep the server's order.
  std::stable_sort(out.begin(), out.end(), [](const ProcessInfo& a, const ProcessInfo& b) {
    bool aa = a.state == "active", ba = b.state == "active";
    if (aa != ba) return aa;
    return a.durationMs > b.durationMs;
  });
  return out;
}

// The id must be a complete decimal number, and it is checked before a connection is leased. It is
// sent as a 64-bit integer whatever integer width the listing had.
Result<void> KillMongoProcess(const Context& ctx, MongoClient& client, std::string_view id) {
  int64_t opid = 0;
  auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), opid);
  if (id.empty() || ec != std::errc() || end != id.data() + id.size()) {
    return Failf("invalid MongoDB opid {:?}", std::string(id));
  }
  auto lease = client.Lease();
  MongoDatabase admin(mongoc_client_get_database(lease.Client(), "admin"));
  bson_t* cmd = BCON_NEW("killOp", BCON_INT32(1), "op", BCON_INT64(opid));
  BsonReply reply;
  auto ran = RunMongoCommand(ctx, admin.get(), cmd, reply.Get());
  bson_destroy(cmd);
  return ran;
}

}  // namespace brume::db
