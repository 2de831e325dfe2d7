// Document export: every matching document streamed into JSON Lines, a JSON array or CSV.
#include <map>
#include <set>

#include "base/csv.h"
#include "db/mongo/mongo_client.h"
#include "db/mongo/mongo_docs.h"
#include "db/mongo/mongo_json.h"
#include "db/mongo/mongo_plan.h"

namespace brume::db {

using mongosh::Value;

namespace {

constexpr size_t kBufferSize = size_t{256} * 1024;

// Output through a 256 KiB buffer; write errors surface at the flushes.
class Buffered {
 public:
  // There is no flush on destruction: whoever uses this must end with Flush, or up to a buffer's
  // worth of text is lost.
  explicit Buffered(std::ostream& out) : out_(out) { buf_.reserve(kBufferSize); }
  // The text is appended whole before the size is compared, so the buffer may grow past 256 KiB
  // for one large document. Success means only that the text was accepted, not that it was
  // written.
  Result<void> Put(std::string_view text) {
    buf_ += text;
    if (buf_.size() >= kBufferSize) return Flush();
    return {};
  }
  Result<void> Flush() {
    out_.write(buf_.data(), static_cast<std::streamsize>(buf_.size()));
    buf_.clear();
    out_.flush();
    // A stream keeps its failed state, so an error in the write or in the flush is caught by this
    // one test.
    if (!out_) return Fail("write failed");
    return {};
  }

 private:
  std::ostream& out_;
  std::string buf_;
};

struct Query {
  mongosh::Bson filter;
  mongosh::Bson opts;
};

// Parses the three texts in turn and stops at the first that fails, with its label given to the
// parser. Empty sort and projection documents are left out of the options, so find runs with its
// defaults.
Result<Query> ReadQuery(std::string_view filter, std::string_view sort, std::string_view projection) {
  Value f = BRUME_TRY(ParseDoc(filter, "Filter"));
  Value s = BRUME_TRY(ParseDoc(sort, "Sort"));
  Value p = BRUME_TRY(ParseDoc(projection, "Projection"));
  Value opts = Value::Doc();
  if (!s.members.empty()) opts.members.push_back({"sort", s});
  if (!p.members.empty()) opts.members.push_back({"projection", p});
  return Query{mongosh::ToBson(f), mongosh::ToBson(opts)};
}

}  // namespace

// The lease is declared first and so destroyed last, after the cursor and collection that depend
// on its client. The context is checked for each document, before fn sees it. A view is valid only
// during the call to fn, because the next cursor step may reuse its memory; fn must copy what it
// keeps.
Result<void> MongoClient::Each(const Context& ctx, std::string_view collection, const bson_t* filter,
                               const bson_t* opts, const std::function<Result<void>(BsonView)>& fn) {
  auto lease = Lease();
  auto coll = lease.Collection(collection);
  MongoCursor cursor(mongoc_collection_find_with_opts(coll.get(), filter, opts, nullptr));
  const bson_t* doc;
  while (mongoc_cursor_next(cursor.get(), &doc)) {
    BRUME_CHECK(ctx.Err());
    BRUME_CHECK(fn(BsonView{doc}));
  }
  bson_error_t err;
  // The cursor also stops on a network or server error, which must not pass for the end of the
  // matches.
  if (mongoc_cursor_error(cursor.get(), &err)) return Fail(MongoError(err));
  return {};
}

Result<void> ExportDocs(const Context& ctx, MongoClient& client, std::string_view collection, std::string_view filter,
                        std::string_view sort, std::string_view projection, int64_t /*skip*/, int64_t /*limit*/,
                        std::string_view format, std::ostream& out) {
  // Checked before anything is queried or written, so an unknown format leaves out untouched.
  if (format != "jsonl" && format != "json" && format != "csv") return Fail("format must be jsonl, json or csv");
  Query q = BRUME_TRY(ReadQuery(filter, sort, projection));
  Buffered w(out);
  if (format == "jsonl" || format == "json") {
    bool json = format == "json";
    if (json) BRUME_CHECK(w.Put("[\n"));
    bool first = true;
    BRUME_CHECK(client.Each(ctx, collection, q.filter.Get(), q.opts.Get(), [&](BsonView view) -> Result<void> {
      const bson_t* doc = view.doc;
      std::string text = RelaxedJSON(doc);
      if (text.empty()) return Fail("a document could not be written as Extended JSON");
      // The separator goes before each document, since the last one is not known in advance. Two
      // documents give "[", then "  {a},", then "  {b}", then "]" on lines of their own; no
      // documents give "[" and "]".
      if (json) BRUME_CHECK(w.Put(first ? "  " : ",\n  "));
      BRUME_CHECK(w.Put(text));
      if (!json) BRUME_CHECK(w.Put("\n"));
      first = false;
      return {};
    }));
    if (json) BRUME_CHECK(w.Put(first ? "]\n" : "\n]\n"));
    return w.Flush();
  }
  // CSV: a first pass finds the columns, a second writes the lines.
  std::vector<std::string> columns = {"_id"};
  // Maps a field name to its position in columns; the two must stay in step. New names go at the
  // end in order of first sight, so {_id, b} followed by {_id, a} gives the columns _id, b, a.
  std::map<std::string, size_t, std::less<>> index = {{"_id", 0}};
  bool has_id = false;
  BRUME_CHECK(client.Each(ctx, collection, q.filter.Get(), q.opts.Get(), [&](BsonView view) -> Result<void> {
    const bson_t* doc = view.doc;
    bson_iter_t it;
    if (!bson_iter_init(&it, doc)) return Fail("a document could not be read");
    while (bson_iter_next(&it)) {
      std::string name = bson_iter_key(&it);
      if (name == "_id") has_id = true;
      if (index.emplace(name, columns.size()).second) columns.push_back(name);
    }
    return {};
  }));
  // The _id column was assumed in front; when a projection removed it from every document, the
  // other positions move down by one. The entry for _id itself wraps below zero, which does no
  // harm as it is erased next.
  if (!has_id) {
    columns.erase(columns.begin());
    for (auto& [name, i] : index) i--;
    index.erase("_id");
  }
  std::string line;
  AppendCSVRecord(line, std::vector<std::string_view>(columns.begin(), columns.end()));
  BRUME_CHECK(w.Put(line));
  BRUME_CHECK(client.Each(ctx, collection, q.filter.Get(), q.opts.Get(), [&](BsonView view) -> Result<void> {
    const bson_t* doc = view.doc;
    std::vector<std::string> fields(columns.size());
    Value v = mongosh::FromBson(doc);
    for (const auto& m : v.members) {
      auto at = index.find(m.name);
      // The second pass is a new query, so a document changed in between may hold a field the
      // header lacks; that field is skipped to keep each line as wide as the header.
      if (at == index.end()) continue;
      // A null value has no cell text and leaves the field empty, just like a field the document
      // does not have.
      if (auto cell = CellText(&m.value)) fields[at->second] = *cell;
    }
    line.clear();
    AppendCSVRecord(line, std::vector<std::string_view>(fields.begin(), fields.end()));
    return w.Put(line);
  }));
  return w.Flush();
}

}  // namespace brume::db
