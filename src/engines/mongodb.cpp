/*
 * Runs a local mongod: it builds the commands that create the data folder and start the server,
 * works on the running server through short-lived libmongoc clients, and lists builds to download.
 * Each operation on a running server goes through WithMongo, which opens a client, lends it to a
 * lambda and frees it afterwards. A snapshot is a gzip file with one JSON object per line: an "h"
 * line describes a collection or view, and the "d" lines after it hold its documents. Restore
 * depends on that order, since a "d" line names no collection. A new server needs Bootstrap once
 * it runs, because it accepts no writes until its replica set has a primary.
 */
#include "engines/mongodb.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include <fmt/format.h>
#include <mongoc/mongoc.h>

#include "base/files.h"
#include "db/mongo/mongo_client.h"
#include "db/mongo/mongo_handles.h"
#include "db/mongo/mongo_json.h"
#include "engines/discover.h"
#include "mongosh/value.h"
#include "paths/paths.h"

namespace brume::engines {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMongoDownloadHost = "https://fastdl.mongodb.org";
// Restore sends documents in groups of this size, which bounds how many it holds in memory at
// once.
constexpr size_t kBatch = 1000;
// 64 << 20 is 67,108,864 bytes, or 64 MiB.
constexpr size_t kMaxLine = 64 << 20;

using mongosh::Bson;

Error ClientError(const bson_error_t& err) { return Error(err.message); }

// Builds a client without contacting the server: libmongoc connects on the first command, so a
// server that is down shows up as that command's error, not as a failure here.
Result<db::MongoSingleClient> MongoConnect(const Credentials& creds) {
  db::InitMongoc();
  // An empty host means loopback. directConnection addresses this node whatever its replica-set
  // state, which Bootstrap needs while there is no primary yet.
  std::string text = fmt::format("mongodb://{}:{}/?directConnection=true&serverSelectionTimeoutMS=3000",
                                 creds.host.empty() ? "127.0.0.1" : creds.host, creds.port);
  bson_error_t err;
  db::MongoURI uri(mongoc_uri_new_with_error(text.c_str(), &err));
  if (!uri) return Fail(ClientError(err));
  if (!creds.user.empty()) {
    // The credentials go in through setters and not into the text above, so characters such as '@'
    // or ':' in a password need no percent-encoding.
    mongoc_uri_set_username(uri.get(), creds.user.c_str());
    mongoc_uri_set_password(uri.get(), creds.password.c_str());
  }
  // The client keeps its own copy of the URI, so uri may be freed when this function returns.
  db::MongoSingleClient client(mongoc_client_new_from_uri(uri.get()));
  if (!client) return Fail("the MongoDB client could not be created");
  // With version 2, errors sent by the server carry the domain MONGOC_ERROR_SERVER, which
  // Bootstrap tests for.
  mongoc_client_set_error_api(client.get(), MONGOC_ERROR_API_VERSION_2);
  return client;
}

// Connects, runs fn, disconnects (libmongoc's disconnect needs no context of ours).
template <class T>
Result<T> WithMongo(const Context& ctx, const Credentials& creds,
                    const std::function<Result<T>(mongoc_client_t*)>& fn) {
  // ctx is looked at once here, before connecting. A longer fn has to check it again between its
  // own steps, as Dump, Restore and Bootstrap do.
  BRUME_CHECK(ctx.Err());
  auto client = BRUME_TRY(MongoConnect(creds));
  return fn(client.get());
}

// Runs a command given as JSON on a database; the reply is kept in reply.
Result<void> Run(mongoc_client_t* client, const char* database, const bson_t* cmd, bson_t* reply) {
  bson_error_t err;
  if (!mongoc_client_command_simple(client, database, cmd, nullptr, reply, &err)) return Fail(ClientError(err));
  return {};
}

Result<Bson> FromJSON(std::string_view text) {
  bson_error_t err;
  Bson doc(bson_new_from_json(reinterpret_cast<const uint8_t*>(text.data()), static_cast<ssize_t>(text.size()), &err));
  if (!doc.Get()) return Fail(ClientError(err));
  return doc;
}

// Looks at top-level fields only. A missing field and one of another type both give "", so callers
// can't tell these from a field that is really empty.
std::string Utf8(const bson_t* doc, const char* key) {
  bson_iter_t it;
  if (bson_iter_init_find(&it, doc, key) && BSON_ITER_HOLDS_UTF8(&it)) return bson_iter_utf8(&it, nullptr);
  return "";
}

// The sub-document or array under key, as a new document (empty when absent or of another type).
Bson Sub(const bson_t* doc, const char* key, bool array) {
  bson_iter_t it;
  if (bson_iter_init_find(&it, doc, key) && (array ? BSON_ITER_HOLDS_ARRAY(&it) : BSON_ITER_HOLDS_DOCUMENT(&it))) {
    uint32_t len;
    const uint8_t* data;
    if (array) {
      bson_iter_array(&it, &len, &data);
    } else {
      bson_iter_document(&it, &len, &data);
    }
    // data points into doc, so the bytes are copied. Dump needs this: the entry it reads from is
    // valid only until the cursor moves on.
    return Bson(bson_new_from_data(data, len));
  }
  return Bson(bson_new());
}

// A gzip file written line by line through a 4096-byte buffer.
class GzipLines {
 public:
  // Covers the early returns after an error. It doesn't write what is still in buf_, so a complete
  // file needs a call to Close.
  ~GzipLines() {
    if (gz_) gzclose(gz_);
  }
  Result<void> Open(const std::string& file) {
    // An existing file is emptied at once. O_CLOEXEC keeps the descriptor from leaking into
    // programs started meanwhile.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return Failf("open {}: {}", file, std::strerror(errno));
    // On success gzdopen takes over fd and gzclose will close it; on failure fd still belongs to
    // this method, which must close it itself.
    gz_ = gzdopen(fd, "wb");
    if (!gz_) {
      ::close(fd);
      return Failf("open {}: gzip", file);
    }
    return {};
  }
  // Wraps value under a single key, so a document {_id: 1} written as "d" becomes {"d": {"_id":
  // {"$numberInt": "1"}}}. The canonical form keeps number types apart, and JSON escapes line
  // breaks inside strings, so a newline always ends a record.
  Result<void> Line(std::string_view member, const bson_t* value) {
    bson_t line = BSON_INITIALIZER;
    bson_append_document(&line, member.data(), static_cast<int>(member.size()), value);
    std::string text = db::CanonicalJSON(&line);
    bson_destroy(&line);
    // Even an empty document gives some text, so an empty string can only mean that the conversion
    // failed.
    if (text.empty()) return Fail("a document could not be written as Extended JSON");
    buf_ += text;
    buf_ += '\n';
    if (buf_.size() >= 4096) return Flush();
    return {};
  }
  Result<void> Flush() {
    // gzwrite returns the number of uncompressed bytes it took, or 0 on an error, so a count other
    // than the buffer's size is a failure.
    if (!buf_.empty() &&
        gzwrite(gz_, buf_.data(), static_cast<unsigned>(buf_.size())) != static_cast<int>(buf_.size())) {
      return Fail("write snapshot: gzip write failed");
    }
    buf_.clear();
    return {};
  }
  Result<void> Close() {
    BRUME_CHECK(Flush());
    // gzclose writes the last compressed data and the trailer, so a full disk may show only in its
    // result. gz_ is cleared whatever the result, or the destructor would close the stream twice.
    int rc = gzclose(gz_);
    gz_ = nullptr;
    if (rc != Z_OK) return Fail("write snapshot: closing the gzip stream failed");
    return {};
  }

 private:
  gzFile gz_ = nullptr;
  std::string buf_;
};

// The collection list entry's name, type and options.
struct Entry {
  std::string name;
  std::string type;
  Bson options;
};

// Writes one "h" line and then a "d" line per document. A view gets the header alone: it has no
// indexes, and its documents are computed from other collections.
Result<void> DumpCollection(mongoc_database_t* db, const Entry& e, GzipLines& out) {
  db::MongoCollection coll(mongoc_database_get_collection(db, e.name.c_str()));
  bson_t indexes = BSON_INITIALIZER;
  bool is_view = e.type == "view";
  if (!is_view) {
    db::MongoCursor cursor(mongoc_collection_find_indexes_with_opts(coll.get(), nullptr));
    const bson_t* spec;
    uint32_t i = 0;
    while (mongoc_cursor_next(cursor.get(), &spec)) {
      // The server creates the _id_ index with the collection. Skipping it here leaves i
      // untouched, so the array keys stay consecutive: _id_, email_1, age_1 gives "0" for email_1
      // and "1" for age_1.
      if (Utf8(spec, "name") == "_id_") continue;
      bson_t kept = BSON_INITIALIZER;
      // "ns" holds the name of the source database, and "v" the index format version. Without them
      // the index can be created in a database of another name.
      bson_copy_to_excluding_noinit(spec, &kept, "v", "ns", nullptr);
      std::string key = std::to_string(i++);
      bson_append_document(&indexes, key.c_str(), -1, &kept);
      bson_destroy(&kept);
    }
    bson_error_t err;
    // mongoc_cursor_next returns false both at the end and on an error, so the cursor must be
    // asked which it was.
    if (mongoc_cursor_error(cursor.get(), &err)) {
      bson_destroy(&indexes);
      return Fail(ClientError(err));
    }
  }
  bson_t header = BSON_INITIALIZER;
  BSON_APPEND_UTF8(&header, "name", e.name.c_str());
  BSON_APPEND_UTF8(&header, "type", e.type.c_str());
  BSON_APPEND_DOCUMENT(&header, "options", e.options.Get());
  BSON_APPEND_ARRAY(&header, "indexes", &indexes);
  // The result is kept until both BSON documents are destroyed, because BRUME_CHECK may return
  // from the function.
  auto wrote = out.Line("h", &header);
  bson_destroy(&header);
  bson_destroy(&indexes);
  BRUME_CHECK(wrote);
  if (is_view) return {};
  bson_t filter = BSON_INITIALIZER;
  // The empty filter matches every document. They are streamed from the cursor to the file, so the
  // collection is never held in memory whole.
  db::MongoCursor cursor(mongoc_collection_find_with_opts(coll.get(), &filter, nullptr, nullptr));
  const bson_t* doc;
  while (mongoc_cursor_next(cursor.get(), &doc)) BRUME_CHECK(out.Line("d", doc));
  bson_error_t err;
  // Without this check a connection lost halfway would pass for a shorter collection.
  if (mongoc_cursor_error(cursor.get(), &err)) return Fail(ClientError(err));
  return {};
}

// Lines of a gzip file, at most kMaxLine bytes each.
class GzipLineReader {
 public:
  // The reader borrows gz, which the caller must keep open and close. Each read asks for up to 1
  // MiB of decompressed text.
  explicit GzipLineReader(gzFile gz) : gz_(gz) { chunk_.resize(1 << 20); }
  // The next line into line; false at the end. A read error or an over-long line fails.
  Result<bool> Next(std::string& line) {
    line.clear();
    for (;;) {
      // Lines already returned stay in front of pos_ until more data is needed, which saves moving
      // the rest for each line. With "ab\ncd" pending, the first call returns "ab" and sets pos_
      // to 3; the next finds no newline, drops those 3 bytes, keeps "cd" and reads on.
      size_t nl = pending_.find('\n', pos_);
      if (nl != std::string::npos) {
        line.assign(pending_, pos_, nl - pos_);
        pos_ = nl + 1;
        return true;
      }
      // Checked before each read, so a file without newlines can't make pending_ grow without
      // limit.
      if (pending_.size() - pos_ > kMaxLine) return Fail("snapshot line: token too long");
      pending_.erase(0, pos_);
      pos_ = 0;
      int n = gzread(gz_, chunk_.data(), static_cast<unsigned>(chunk_.size()));
      if (n < 0) {
        int code;
        return Failf("read snapshot: {}", gzerror(gz_, &code));
      }
      if (n == 0) {
        // A last line without a newline still counts. The swap leaves pending_ empty, so the
        // following call reports the end.
        if (pending_.empty()) return false;
        line.swap(pending_);
        return true;
      }
      pending_.append(chunk_.data(), static_cast<size_t>(n));
    }
  }

 private:
  gzFile gz_;
  std::string chunk_;
  // Decompressed text; the bytes before pos_ have been returned already.
  std::string pending_;
  size_t pos_ = 0;
};

// Documents waiting to be inserted into the current collection.
class Batch {
 public:
  ~Batch() { Clear(); }
  void Add(Bson doc) { docs_.push_back(std::move(doc)); }
  size_t Size() const { return docs_.size(); }
  Result<void> InsertInto(mongoc_collection_t* coll) {
    // The driver rejects an insert of no documents, and Restore has no collection before its first
    // header; both cases succeed without sending anything.
    if (docs_.empty() || !coll) return {};
    // Plain pointers: bson_t's alignment attribute does not survive a template argument.
    std::vector<const void*> ptrs;
    ptrs.reserve(docs_.size());
    // The pointers borrow from docs_, so the batch must not be changed or cleared until the insert
    // has returned.
    for (const auto& d : docs_) ptrs.push_back(d.Get());
    bson_error_t err;
    bool ok = mongoc_collection_insert_many(coll, reinterpret_cast<const bson_t**>(ptrs.data()), ptrs.size(), nullptr,
                                            nullptr, &err);
    // The batch is emptied even when the insert failed; the reason is already in err.
    Clear();
    if (!ok) return Fail(ClientError(err));
    return {};
  }
  void Clear() { docs_.clear(); }

 private:
  std::vector<Bson> docs_;
};

}  // namespace

std::string MongoMajor(std::string_view version) {
  size_t first = version.find('.');
  if (first == std::string_view::npos) return std::string(version);
  size_t second = version.find('.', first + 1);
  return std::string(second == std::string_view::npos ? version : version.substr(0, second));
}

std::vector<Installation> MongoDB::Discover() const {
  return DropDuplicates(DiscoverBuilds("mongodb", "mongod", kMongoDBDirs, MongoMajor));
}

namespace {

struct MongoBuild {
  std::string_view version;
  int size_mb;
  std::string_view sha256;
};
// MongoRecords derives the label and both URLs from the version, so a new build needs only a line
// here.
constexpr MongoBuild kMongoBuilds[] = {
    {"8.2.12", 80, ""},
    {"8.0.38", 75, ""},
};

// Distribution and release (os-release ID and VERSION_ID) to the name in MongoDB's archive names.
constexpr std::pair<std::string_view, std::string_view> kMongoDistros[] = {
    {"debian 12", "debian12"},
    {"ubuntu 22.04", "ubuntu2204"},
    {"ubuntu 24.04", "ubuntu2404"},
};

std::string OsReleaseField(std::string_view text, std::string_view key) {
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    // The "=" test stops "ID" from matching a line such as ID_LIKE=debian. The substr can't throw,
    // because starts_with has shown that the line is at least as long as key.
    if (!line.starts_with(key) || line.substr(key.size(), 1) != "=") continue;
    std::string_view value = line.substr(key.size() + 1);
    // Only a matching pair of quotes is removed, so "22.04" in quotes gives 22.04; the length test
    // keeps a lone quote from counting as both ends.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    return std::string(value);
  }
  return "";
}

// asset is the path below the host up to the version: "osx/mongodb-macos-arm64" and 8.0.38 give
// "osx/mongodb-macos-arm64-8.0.38.tgz".
std::vector<Download> MongoRecords(std::string_view asset) {
  std::vector<Download> out;
  for (const auto& b : kMongoBuilds) {
    out.push_back(Download{
        .engine = "mongodb",
        .version = std::string(b.version),
        .label = fmt::format("MongoDB {}", b.version),
        .url = fmt::format("{}/{}-{}.tgz", kMongoDownloadHost, asset, b.version),
        .format = "tar.gz",
        .sizeMb = b.size_mb,
        .sha256 = std::string(b.sha256),
        // MongoDB publishes each archive's SHA-256 beside it.
        .checksumUrl = fmt::format("{}/{}-{}.tgz.sha256", kMongoDownloadHost, asset, b.version),
    });
  }
  return out;
}

}  // namespace

std::vector<Download> MongoLinuxDownloads(std::string_view os_release) {
#if defined(__x86_64__)
  // ID=ubuntu and VERSION_ID="22.04" join to "ubuntu 22.04", which selects ubuntu2204. The
  // comparison is exact, so a derived distribution or another release gets no builds.
  std::string system = OsReleaseField(os_release, "ID") + " " + OsReleaseField(os_release, "VERSION_ID");
  for (auto [name, distro] : kMongoDistros) {
    if (name == system) return MongoRecords(fmt::format("linux/mongodb-linux-x86_64-{}", distro));
  }
#endif
  (void)os_release;
  // Reached for an unlisted system, and on processors other than x86-64, where the lookup above is
  // compiled out.
  return {};
}

std::vector<Download> MongoDB::Downloads() const {
#if defined(__linux__)
  auto text = ReadFileBytes("/etc/os-release");
  // An unreadable file counts as empty text; both fields are then empty and no distribution
  // matches.
  return MongoLinuxDownloads(text ? *text : "");
#else
  return MongoRecords("osx/mongodb-macos-arm64");
#endif
}

// The folder's existence is enough, because InitCommand only creates it and mongod fills it on its
// first start. An error while looking counts as not initialised.
bool MongoDB::IsInitialized(const std::string& data_dir) const {
  std::error_code ec;
  return fs::is_directory(data_dir, ec);
}

Result<Command> MongoDB::InitCommand(const Spec& spec) const {
  return Command{.path = "/bin/mkdir", .args = {"-p", spec.dataDir}};
}

// Listens on loopback only. The name after --replSet must equal the "_id" that Bootstrap sends, or
// the server refuses to initiate the set.
Result<Command> MongoDB::ServerCommand(const Spec& spec) const {
  return Command{.path = paths::Join({spec.binDir, "mongod"}),
                 .args = {"--dbpath", spec.dataDir, "--port", std::to_string(spec.port), "--bind_ip", "127.0.0.1",
                          "--replSet", "rs0", "--pidfilepath", PIDFile(spec)}};
}

std::string MongoDB::PIDFile(const Spec& spec) const { return paths::Join({spec.dataDir, "brume.pid"}); }

// mongod shuts down cleanly on SIGTERM.
int MongoDB::StopSignal() const { return SIGTERM; }

// This command and the restore one always fail; snapshots go through Dump and Restore, reached by
// way of AsNativeSnapshotter.
Result<Command> MongoDB::DumpCommand(const Spec&, const std::string&, const std::string&) const {
  return Fail("MongoDB snapshots run in-process");
}

Result<Command> MongoDB::RestoreCommand(const Spec&, const std::string&) const {
  return Fail("MongoDB snapshots run in-process");
}

// Succeeds as soon as mongod answers, even before the replica set exists, so it doesn't show that
// writes are possible.
Result<void> MongoDB::Ping(const Context& ctx, const Credentials& creds) const {
  return WithMongo<void>(ctx, creds, [](mongoc_client_t* client) -> Result<void> {
    Bson cmd(BCON_NEW("ping", BCON_INT32(1)));
    db::BsonReply reply;
    return Run(client, "admin", cmd.Get(), reply.Get());
  });
}

Result<void> MongoDB::Bootstrap(const Context& ctx, const Credentials& creds) const {
  return WithMongo<void>(ctx, creds, [&](mongoc_client_t* client) -> Result<void> {
    // Doubled braces are fmt's escape for single ones; only the last {} is filled in, with the
    // port.
    auto cmd = BRUME_TRY(FromJSON(fmt::format(
        R"({{"replSetInitiate": {{"_id": "rs0", "members": [{{"_id": 0, "host": "127.0.0.1:{}"}}]}}}})", creds.port)));
    db::BsonReply reply;
    bson_error_t err;
    // Sent directly and not through Run, which would keep only the message, while the error's
    // domain and code are needed below.
    if (!mongoc_client_command_simple(client, "admin", cmd.Get(), nullptr, reply.Get(), &err)) {
      // The domain is tested first because the driver's own errors use separate code numbers,
      // where 23 would not mean an initiated set.
      bool initiated = err.domain == MONGOC_ERROR_SERVER &&
                       (err.code == 23 || Utf8(reply.Get(), "codeName") == "AlreadyInitialized");
      if (!initiated) return Failf("initiate replica set: {}", err.message);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    Bson hello(BCON_NEW("hello", BCON_INT32(1)));
    for (;;) {
      db::BsonReply answer;
      // A failed hello is not fatal: the node may be unable to answer while it changes state, so
      // the loop tries again until the deadline.
      if (Run(client, "admin", hello.Get(), answer.Get())) {
        bson_iter_t it;
        if (bson_iter_init_find(&it, answer.Get(), "isWritablePrimary") && BSON_ITER_HOLDS_BOOL(&it) &&
            bson_iter_bool(&it)) {
          return {};
        }
      }
      if (std::chrono::steady_clock::now() >= deadline) return Fail("replica set did not become primary within 30s");
      if (!ctx.SleepFor(std::chrono::milliseconds(200))) return ctx.Err();
    }
  });
}

Result<std::vector<std::string>> MongoDB::ListDatabases(const Context& ctx, const Credentials& creds) const {
  return WithMongo<std::vector<std::string>>(
      ctx, creds, [](mongoc_client_t* client) -> Result<std::vector<std::string>> {
        bson_error_t err;
        // The names come as an array ended by a null pointer, which this code must free; they are
        // copied into out first.
        char** names = mongoc_client_get_database_names_with_opts(client, nullptr, &err);
        if (!names) return Fail(ClientError(err));
        std::vector<std::string> out;
        for (char** n = names; *n; n++) {
          std::string_view name(*n);
          if (name != "admin" && name != "local" && name != "config") out.emplace_back(name);
        }
        bson_strfreev(names);
        return out;
      });
}

// Dropping is enough, since MongoDB creates a database on the first write to it. Dropping one that
// doesn't exist succeeds too.
Result<void> MongoDB::ResetDatabase(const Context& ctx, const Credentials& creds, const std::string& name) const {
  return WithMongo<void>(ctx, creds, [&](mongoc_client_t* client) -> Result<void> {
    db::MongoDatabase db(mongoc_client_get_database(client, name.c_str()));
    bson_error_t err;
    if (!mongoc_database_drop_with_opts(db.get(), nullptr, &err)) return Fail(ClientError(err));
    return {};
  });
}

Result<void> MongoDB::Dump(const Context& ctx, const Credentials& creds, const std::string& database,
                           const std::string& file) const {
  return WithMongo<void>(ctx, creds, [&](mongoc_client_t* client) -> Result<void> {
    GzipLines out;
    BRUME_CHECK(out.Open(file));
    db::MongoDatabase db(mongoc_client_get_database(client, database.c_str()));
    db::MongoCursor cursor(mongoc_database_find_collections_with_opts(db.get(), nullptr));
    // The entries are collected first because the list is walked twice, once for stored
    // collections and once for views.
    std::vector<Entry> entries;
    const bson_t* spec;
    while (mongoc_cursor_next(cursor.get(), &spec)) {
      entries.push_back(Entry{Utf8(spec, "name"), Utf8(spec, "type"), Sub(spec, "options", false)});
    }
    bson_error_t err;
    if (mongoc_cursor_error(cursor.get(), &err)) return Fail(ClientError(err));
    // Time-series collections are collections too: leaving them out would lose them on restore.
    for (bool views : {false, true}) {
      for (const auto& e : entries) {
        // Names starting with "system." belong to the server, which fills them itself as views and
        // time-series collections are created.
        if (e.name.starts_with("system.")) continue;
        bool wanted = views ? e.type == "view" : (e.type == "collection" || e.type == "timeseries");
        if (!wanted) continue;
        BRUME_CHECK(ctx.Err());
        BRUME_CHECK(DumpCollection(db.get(), e, out));
      }
    }
    // Close writes the remaining lines and reports late errors, which the destructor would not.
    return out.Close();
  });
}

Result<void> MongoDB::Restore(const Context& ctx, const Credentials& creds, const std::string& database,
                              const std::string& file) const {
  return WithMongo<void>(ctx, creds, [&](mongoc_client_t* client) -> Result<void> {
    gzFile gz = gzopen(file.c_str(), "rb");
    if (!gz) return Failf("open {}: {}", file, std::strerror(errno));
    std::unique_ptr<gzFile_s, int (*)(gzFile)> closer(gz, gzclose);
    db::MongoDatabase db(mongoc_client_get_database(client, database.c_str()));
    db::MongoCollection current;
    Batch batch;
    GzipLineReader reader(gz);
    std::string line;
    for (;;) {
      bool more = BRUME_TRY(reader.Next(line));
      if (!more) break;
      BRUME_CHECK(ctx.Err());
      bson_error_t err;
      Bson doc(
          bson_new_from_json(reinterpret_cast<const uint8_t*>(line.data()), static_cast<ssize_t>(line.size()), &err));
      if (!doc.Get()) return Failf("snapshot line: {}", err.message);
      // With exactly one key established, the iterator calls below can't fail.
      if (bson_count_keys(doc.Get()) != 1) return Fail("snapshot line has an unexpected shape");
      bson_iter_t it;
      bson_iter_init(&it, doc.Get());
      bson_iter_next(&it);
      std::string_view key = bson_iter_key(&it);
      if (key != "h" && key != "d") continue;
      // key points into doc, where key names end in a zero byte, so key.data() can serve as a C
      // string.
      Bson value = Sub(doc.Get(), key.data(), false);
      if (key == "d") {
        batch.Add(std::move(value));
        // A collection of 2500 documents is sent as 1000, 1000 and 500, the last group at the next
        // header or at the end of the file.
        if (batch.Size() >= kBatch && current) BRUME_CHECK(batch.InsertInto(current.get()));
        continue;
      }
      // A header ends the collection before it, whose waiting documents must go in before current
      // changes, or they would land in the next one.
      BRUME_CHECK(batch.InsertInto(current.get()));
      std::string name = Utf8(value.Get(), "name");
      Bson options = Sub(value.Get(), "options", false);
      Bson indexes = Sub(value.Get(), "indexes", true);
      bson_t create = BSON_INITIALIZER;
      // The server takes a command's name from its first key, so "create" must come before the
      // options, which join it at the same level: {create: "logs", capped: true, size: 4096}.
      BSON_APPEND_UTF8(&create, "create", name.c_str());
      bson_concat(&create, options.Get());
      db::BsonReply reply;
      auto created = Run(client, database.c_str(), &create, reply.Get());
      bson_destroy(&create);
      if (!created) return Failf("create {}: {}", name, created.error().Message());
      current.reset(mongoc_database_get_collection(db.get(), name.c_str()));
      // The server refuses createIndexes with an empty list, which is what views and collections
      // with only the _id index have.
      if (!bson_empty(indexes.Get())) {
        bson_t cmd = BSON_INITIALIZER;
        BSON_APPEND_UTF8(&cmd, "createIndexes", name.c_str());
        BSON_APPEND_ARRAY(&cmd, "indexes", indexes.Get());
        db::BsonReply answer;
        auto made = Run(client, database.c_str(), &cmd, answer.Get());
        bson_destroy(&cmd);
        if (!made) return Failf("indexes on {}: {}", name, made.error().Message());
      }
    }
    // No header follows the last collection, so its remaining documents are sent here.
    return batch.InsertInto(current.get());
  });
}

}  // namespace brume::engines
