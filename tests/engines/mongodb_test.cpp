// The MongoDB driver runs the wire-protocol peer as its server program (no MongoDB server
// exists here): start, replica-set bootstrap, and document snapshots written and restored.
#include "engines/mongodb.h"

#include <zlib.h>

#include "fixture.h"

namespace brume::engines::test {
namespace {

using std::chrono::seconds;

// A failed command marks the test as failed but does not stop it; the empty reply then makes a
// caller's search for expected text fail too.
std::string Cmd(const Credentials& c, std::string_view db, std::string_view json) {
  auto reply = testing::MongoCommand(c.port, db, json);
  EXPECT_TRUE(reply) << json << ": " << reply.error().Message();
  return reply ? *reply : "";
}

// The lines of a gzip file.
std::vector<std::string> GzipLines(const std::string& path) {
  // A file that cannot be opened gives no lines. gzread returns 0 at the end and a negative number
  // on an error, and both end the loop, so a damaged file shows up as missing lines.
  gzFile gz = gzopen(path.c_str(), "rb");
  std::string text;
  char buf[65536];
  int n;
  while (gz && (n = gzread(gz, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  if (gz) gzclose(gz);
  std::vector<std::string> out;
  size_t start = 0;
  // Text after the last line feed is not returned, so the line counts in the tests also require
  // the final line to be terminated.
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    out.push_back(text.substr(start, nl - start));
  }
  return out;
}

// A failed ASSERT here leaves only this helper, not the calling test. gzclose writes out the
// compressed data that is still buffered, so the file is complete on return.
void WriteGzip(const std::string& path, std::string_view text) {
  gzFile gz = gzopen(path.c_str(), "wb");
  ASSERT_NE(gz, nullptr);
  gzwrite(gz, text.data(), static_cast<unsigned>(text.size()));
  gzclose(gz);
}

TEST(MongoDBDriver, Constants) {
  MongoDB d;
  for (auto [version, major] : std::vector<std::pair<std::string, std::string>>{
           {"8.2.12", "8.2"}, {"8.0", "8.0"}, {"8", "8"}, {"7.0.1.2", "7.0"}}) {
    EXPECT_EQ(MongoMajor(version), major);
  }
  Spec spec;
  spec.binDir = "/opt/m/bin";
  spec.dataDir = "/data/x";
  spec.port = 27018;
  auto cmd = d.ServerCommand(spec);
  EXPECT_EQ(cmd->path, "/opt/m/bin/mongod");
  EXPECT_EQ(cmd->args, (std::vector<std::string>{"--dbpath", "/data/x", "--port", "27018", "--bind_ip", "127.0.0.1",
                                                 "--replSet", "rs0", "--pidfilepath", "/data/x/brume.pid"}));
  EXPECT_EQ(d.InitCommand(spec)->args, (std::vector<std::string>{"-p", "/data/x"}));
  // Dump and Restore do this work in the process itself, so asking for a command line must yield
  // an error rather than a command.
  EXPECT_EQ(d.DumpCommand(spec, "a", "f").error().Message(), "MongoDB snapshots run in-process");
  EXPECT_EQ(d.RestoreCommand(spec, "a").error().Message(), "MongoDB snapshots run in-process");
  EXPECT_EQ(d.SnapshotExt(), ".mongo.jsonl.gz");
  // This system's builds are Linux ones. This suite's machines (Debian 12, x86_64) have one;
  // other distributions are the table of LinuxDownloadsMatchTheDistribution.
  auto downloads = d.Downloads();
#if defined(__x86_64__)
  // Off x86_64 the list may be empty, and the loop below then checks nothing.
  ASSERT_FALSE(downloads.empty()) << "no MongoDB build is offered for this machine's /etc/os-release";
#endif
  for (const auto& record : downloads) {
    EXPECT_TRUE(record.url.starts_with("https://fastdl.mongodb.org/linux/mongodb-linux-x86_64-")) << record.url;
  }
}

TEST(MongoDBDriver, LinuxDownloadsMatchTheDistribution) {
#if !defined(__x86_64__)
  GTEST_SKIP() << "MongoDB's Linux records are offered for x86_64 only";
#endif
  struct Case {
    std::string name, os_release;
    std::vector<std::string> urls;
  } cases[] = {
      {"Debian 12",
       "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nVERSION_ID=\"12\"\nID=debian\n",
       {"https://fastdl.mongodb.org/linux/mongodb-linux-x86_64-debian12-8.2.12.tgz",
        "https://fastdl.mongodb.org/linux/mongodb-linux-x86_64-debian12-8.0.38.tgz"}},
      {"Ubuntu 24.04",
       "ID=ubuntu\nID_LIKE=debian\nVERSION_ID='24.04'\n",
       {"https://fastdl.mongodb.org/linux/mongodb-linux-x86_64-ubuntu2404-8.2.12.tgz",
        "https://fastdl.mongodb.org/linux/mongodb-linux-x86_64-ubuntu2404-8.0.38.tgz"}},
      {"Ubuntu 22.04",
       "VERSION_ID=\"22.04\"\nID=ubuntu\n",
       {"https://fastdl.mongodb.org/linux/mongodb-linux-x86_64-ubuntu2204-8.2.12.tgz",
        "https://fastdl.mongodb.org/linux/mongodb-linux-x86_64-ubuntu2204-8.0.38.tgz"}},
      // No build of its own: another distribution's is not offered.
      {"Debian 11", "ID=debian\nVERSION_ID=\"11\"\n", {}},
      {"Fedora", "ID=fedora\nVERSION_ID=41\n", {}},
      {"no os-release", "", {}},
  };
  // The samples vary the quoting (double, single, none) and the order of the keys. Ubuntu 24.04
  // also carries ID_LIKE=debian, yet must get the ubuntu2404 build: ID decides, and the dot is
  // dropped from the version.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> urls;
    for (const auto& record : MongoLinuxDownloads(c.os_release)) {
      urls.push_back(record.url);
      EXPECT_EQ(record.engine, "mongodb");
      EXPECT_EQ(record.format, "tar.gz");
      EXPECT_EQ(record.label, "MongoDB " + record.version);
      // No hash is built into the record; the check relies on the checksum file that the instance
      // test below looks at.
      EXPECT_TRUE(record.sha256.empty());
    }
    // Order counts as well: 8.2.12 comes before 8.0.38. A new release in the table means new
    // addresses in the cases above.
    EXPECT_EQ(urls, c.urls);
  }
}

class MongoDBInstanceTest : public EnginesTest {};

// MongoDB publishes each archive's SHA-256 beside it, over HTTPS: every build is offered with
// that file as what it is checked against.
TEST_F(MongoDBInstanceTest, DownloadsAreCheckedAgainstThePublishedChecksumFile) {
  auto driver = manager_->Driver("mongodb");
  ASSERT_TRUE(driver);
  auto downloads = (*driver)->Downloads();
#if defined(__x86_64__)
  ASSERT_FALSE(downloads.empty()) << "no MongoDB build is offered for this machine's /etc/os-release";
#endif
  for (const auto& record : downloads) {
    EXPECT_TRUE(record.url.starts_with("https://")) << record.url;
    EXPECT_EQ(record.checksumUrl, record.url + ".sha256");
    EXPECT_EQ(UnverifiableReason(record), "") << record.version;
  }
}

// Takes one instance through its whole life: create, start, fill, dump, reset, restore, restart.
// The steps build on each other, so the ones whose failure would make later checks meaningless use
// ASSERT.
TEST_F(MongoDBInstanceTest, StartsThePeerAndSnapshotsDocuments) {
  auto created = manager_->Create(Context::Background(), CreateRequest{.name = "Docs",
                                                                       .engine = "mongodb",
                                                                       .binDir = testing::MongoPeerBinDir().string(),
                                                                       .port = Port(),
                                                                       .database = "shop"});
  ASSERT_TRUE(created) << created.error().Message();
  // The 60 seconds bound only the start. If it fails, the instance's log is printed with the
  // error.
  auto [ctx, cancel] = WithTimeout(Context::Background(), seconds(60));
  auto started = manager_->Start(ctx, created->id);
  cancel();
  ASSERT_TRUE(started) << started.error().Message() << "\n" << ReadFile(paths::InstanceLog(created->id));
  EXPECT_EQ(started->status, "running");
  Credentials creds = manager_->Credentials(Context::Background(), created->id).value().first;
  MongoDB mongo;
  // The set was initiated at start; a second bootstrap accepts that and finds the node primary.
  ASSERT_TRUE(mongo.Bootstrap(Context::Background(), creds));
  // "shop" was named at creation but is not listed until something is written to it.
  EXPECT_TRUE(mongo.ListDatabases(Context::Background(), creds)->empty());

  // 2500 documents are far more than the 101 that MongoDB puts in a find's first batch by default,
  // so a dump that read only such a batch would fall short.
  std::string docs;
  for (int i = 0; i < 2500; i++) docs += fmt::format("{}{{\"_id\": {}, \"n\": \"item {}\"}}", i ? "," : "", i, i);
  Cmd(creds, "shop", R"({"insert": "items", "documents": [)" + docs + "]}");
  Cmd(creds, "shop", R"({"createIndexes": "items", "indexes": [{"key": {"n": 1}, "name": "n_1", "unique": true}]})");
  // An ObjectId, a date and a fraction have types that plain JSON cannot tell apart, so they test
  // that the snapshot keeps them.
  Cmd(creds, "shop",
      R"({"insert": "plain", "documents": [{"_id": {"$oid": "65a1b2c3d4e5f60718293a4b"}, "d": {"$date": "2024-05-01T12:00:00Z"}, "x": 1.5}]})");
  // The view is made before "metrics" on purpose for the order check below: it must still come
  // last in the snapshot.
  Cmd(creds, "shop", R"({"create": "cheap", "viewOn": "items", "pipeline": [{"$match": {"_id": {"$lt": 10}}}]})");
  Cmd(creds, "shop", R"({"create": "metrics", "timeseries": {"timeField": "t", "metaField": "m"}})");
  Cmd(creds, "shop", R"({"insert": "metrics", "documents": [{"t": {"$date": 0}, "m": "a", "v": 1}]})");
  // A system collection, which the snapshot must leave out: it would add a fifth header.
  Cmd(creds, "shop", R"({"insert": "system.js", "documents": [{"_id": "f"}]})");
  EXPECT_EQ(*mongo.ListDatabases(Context::Background(), creds), std::vector<std::string>{"shop"});

  std::string file = paths::Join({paths::InstanceSnapshots(created->id), "s.mongo.jsonl.gz"});
  std::filesystem::create_directories(paths::InstanceSnapshots(created->id));
  ASSERT_TRUE(mongo.Dump(Context::Background(), creds, "shop", file));
  auto lines = GzipLines(file);
  std::vector<std::string> headers;
  for (const auto& l : lines) {
    if (l.starts_with("{\"h\":")) headers.push_back(l);
  }
  ASSERT_EQ(headers.size(), 4u);
  // Four headers, 2500 documents of "items", one of "plain" and one of "metrics" make 2506 lines.
  // The view contributes its header only.
  EXPECT_EQ(lines.size(), 4u + 2500 + 1 + 1);
  // Only n_1 is listed; the index on _id, which MongoDB makes by itself, is not. Numbers are
  // written with their type, so the key's 1 comes back as a 32-bit integer.
  EXPECT_TRUE(headers[0].starts_with(
      R"({"h":{"name":"items","type":"collection","options":{},"indexes":[{"key":{"n":{"$numberInt":"1"}},"name":"n_1","unique":true}]}})"))
      << headers[0];
  EXPECT_TRUE(headers[2].starts_with(R"({"h":{"name":"metrics","type":"timeseries")")) << headers[2];
  EXPECT_TRUE(headers[3].starts_with(R"({"h":{"name":"cheap","type":"view","options":{"viewOn":"items")"))
      << headers[3];
  EXPECT_TRUE(headers[3].ends_with(R"("indexes":[]}})")) << headers[3];
  EXPECT_EQ(lines.back(), headers[3]);
  EXPECT_EQ(lines[1], R"({"d":{"_id":{"$numberInt":"0"},"n":"item 0"}})");

  // Emptying the database first means that whatever is found afterwards came from the file.
  ASSERT_TRUE(mongo.ResetDatabase(Context::Background(), creds, "shop"));
  EXPECT_TRUE(mongo.ListDatabases(Context::Background(), creds)->empty());
  ASSERT_TRUE(mongo.Restore(Context::Background(), creds, "shop", file));
  EXPECT_NE(Cmd(creds, "shop", R"({"count": "items"})").find(R"("n" : { "$numberInt" : "2500" })"), std::string::npos);
  // The view selects _id below 10, so "item 9" is its last document. Finding it shows that the
  // view works on the restored "items".
  EXPECT_NE(Cmd(creds, "shop", R"({"find": "cheap"})").find(R"("n" : "item 9")"), std::string::npos);
  EXPECT_NE(
      Cmd(creds, "shop", R"({"listCollections": 1, "filter": {"name": "metrics"}})").find(R"("type" : "timeseries")"),
      std::string::npos);
  // 1714564800000 is 2024-05-01T12:00:00Z in milliseconds since 1970, the date inserted above.
  EXPECT_NE(Cmd(creds, "shop", R"({"find": "plain"})").find(R"("$date" : { "$numberLong" : "1714564800000" })"),
            std::string::npos);
  // The document has no _id, so only its n can collide. The command itself gets a reply, and the
  // duplicate key error E11000 stands inside it.
  auto dup = testing::MongoCommand(creds.port, "shop", R"({"insert": "items", "documents": [{"n": "item 1"}]})");
  ASSERT_TRUE(dup);
  EXPECT_NE(dup->find("E11000"), std::string::npos) << "the unique index came back";

  // Restoring into a database that still has the collection fails at its creation.
  auto again = mongo.Restore(Context::Background(), creds, "shop", file);
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().Message().starts_with("create items: ")) << again.error().Message();

  std::string bad = paths::Join({paths::InstanceSnapshots(created->id), "bad.mongo.jsonl.gz"});
  struct Case {
    const char* text;
    const char* want;
  };
  // The first text is valid JSON but has both a header and a document on one line; the second does
  // not parse. Only the start of the message is compared, since the rest may hold the parser's own
  // details.
  for (const auto& c :
       std::vector<Case>{{"{\"h\":{\"name\":\"z\"},\"d\":{}}\n", "snapshot line has an unexpected shape"},
                         {"not json\n", "snapshot line: "}}) {
    WriteGzip(bad, c.text);
    auto r = mongo.Restore(Context::Background(), creds, "other", bad);
    ASSERT_FALSE(r) << c.text;
    EXPECT_TRUE(r.error().Message().starts_with(c.want)) << r.error().Message();
  }

  // The data folder keeps the documents across a restart.
  ASSERT_TRUE(manager_->Stop(Context::Background(), created->id));
  // The credentials read before the stop are used again below, so the instance must come back on
  // the same port.
  auto restarted = manager_->Start(Context::Background(), created->id);
  ASSERT_TRUE(restarted) << restarted.error().Message();
  EXPECT_NE(Cmd(creds, "shop", R"({"count": "items"})").find("2500"), std::string::npos);
  ASSERT_TRUE(manager_->Stop(Context::Background(), created->id));
}

}  // namespace
}  // namespace brume::engines::test
