// The Redis client against a real redis-server: browsing, typed reads, catalogue, console reads,
// AUTH with a user, SELECT and TLS.
#include "db/redis/redis_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "db/session_manager.h"
#include "support/servers.h"

namespace brume::db {
namespace {

using brume::testing::RedisServer;
using rediscmd::Reply;

// Drives RedisClient against live servers and checks what its calls return, from opening and
// browsing to typed reads, console reads and command lookups. ConfigFor turns a server's address
// and password into a Config, OpenClient opens the shared server on a chosen database, and Load
// seeds keys and fails on an error reply. Tests on the shared server are kept apart by database
// number, and those that seed keys flush first, because the data outlives a test. Tests that need
// a password, TLS or a disabled COMMAND start a server of their own.
Config ConfigFor(const RedisServer& server, std::string database = "") {
  Config cfg;
  cfg.kind = "redis";
  cfg.host = server.Host();
  cfg.port = server.Port();
  cfg.password = server.Password();
  cfg.database = std::move(database);
  return cfg;
}

// ASSERT macros can't be used in a function that returns a value, so a failure is recorded with
// EXPECT and null is returned. Callers have to check the pointer before they use it if they are to
// stop cleanly.
std::unique_ptr<RedisClient> OpenClient(std::string database) {
  auto client = RedisClient::Open(Context::Background(), nullptr, ConfigFor(RedisServer::Shared(), database));
  EXPECT_TRUE(client) << client.error().Message();
  return client ? std::move(*client) : nullptr;
}

// The pipeline can succeed as a whole while the server refuses one of its commands, so each reply
// is checked as well. A failed ASSERT leaves only Load, and the calling test carries on.
void Load(RedisClient& client, const std::vector<Cmd>& cmds) {
  auto replies = client.Pipeline(Context::Background(), cmds);
  ASSERT_TRUE(replies) << replies.error().Message();
  for (const auto& r : *replies) ASSERT_FALSE(r.IsError()) << r.text;
}

TEST(RedisClient, OpenAndListDatabases) {
  // The blanks around the number are trimmed, so the database reads as 7.
  auto client = OpenClient(" 7 ");
  ASSERT_TRUE(client);
  EXPECT_EQ(client->Kind(), "redis");
  EXPECT_EQ(client->Database(), "7");
  auto dbs = client->ListDatabases(Context::Background());
  ASSERT_TRUE(dbs);
  // redis-server has 16 databases unless configured otherwise, numbered 0 to 15.
  EXPECT_EQ(dbs->size(), 16u);
  EXPECT_EQ(dbs->back(), "15");
  // Text that isn't a usable database number falls back to database 0 and doesn't make Open fail.
  for (const char* bad : {"", "x", "-3"}) EXPECT_EQ(OpenClient(bad)->Database(), "0") << bad;

  Config closed = ConfigFor(RedisServer::Shared());
  // Nothing is expected to listen on port 1, so the connection attempt fails and its message gets
  // the client's own prefix.
  closed.port = 1;
  auto failed = RedisClient::Open(Context::Background(), nullptr, closed);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().Message().starts_with("connect redis: ")) << failed.error().Message();
}

// The manager keeps one client for a connection key and database and hands it out again on the
// next request. Asking for the same connection through Client gives the wrong-kind error, since
// its configuration says redis.
TEST(RedisClient, SessionManagerHandsOutTheClientPerDatabase) {
  Manager m;
  ASSERT_TRUE(
      m.Open(Context(), Target{.key = "conn:r", .name = "r", .env = "", .config = ConfigFor(RedisServer::Shared())}));
  auto first = m.Redis(Context(), "conn:r", "2");
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_EQ(first->conn->Database(), "2");
  auto again = m.Redis(Context(), "conn:r", "2");
  ASSERT_TRUE(again);
  // Equal pointers show that the second request reused the first client and opened no new one.
  EXPECT_EQ(first->conn.get(), again->conn.get());
  EXPECT_TRUE(m.Client(Context(), "conn:r", "2").error().Is(kErrWrongKind));
  m.CloseAll();
}

TEST(RedisClient, SelectKeepsEachClientOnItsDatabase) {
  auto a = OpenClient("1");
  auto b = OpenClient("2");
  // The same key holds a different value in each database, so a reply tells which database served
  // it.
  Load(*a, {{"FLUSHDB"}, {"SET", "where", "one"}});
  Load(*b, {{"FLUSHDB"}, {"SET", "where", "two"}});
  EXPECT_EQ(a->Do(Context::Background(), {"GET", "where"})->text, "one");
  EXPECT_EQ(b->Do(Context::Background(), {"GET", "where"})->text, "two");
  // A SELECT typed in the console must not move the pooled connections.
  auto results = a->RunReads(Context::Background(), *rediscmd::Parse("SELECT 2\nGET where"));
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].value, "OK");
  // A SELECT that took effect would make this GET answer two.
  EXPECT_EQ(results[1].value, "one");
}

TEST(RedisClient, ScanKeysPagesWithTypesAndTTL) {
  auto client = OpenClient("3");
  auto ctx = Context::Background();
  Load(*client, {{"FLUSHDB"},
                 {"SET", "user:1", "a"},
                 {"HSET", "user:2", "f", "v"},
                 {"RPUSH", "user:3", "x"},
                 {"SADD", "user:4", "m"},
                 {"ZADD", "user:5", "1", "m"},
                 {"XADD", "user:6", "*", "f", "v"},
                 {"SET", "other", "b"},
                 {"PEXPIRE", "user:1", "1500"}});
  // A count of 0 is accepted and still finds the matches; it doesn't mean an empty page.
  auto page = client->ScanKeys(ctx, "user:*", 0, 0);
  ASSERT_TRUE(page) << page.error().Message();
  // A cursor of 0 says the walk is complete, so one page held everything.
  EXPECT_EQ(page->cursor, 0u);
  // total counts the whole database, not the matches: six user: keys and other make 7.
  EXPECT_EQ(page->total, 7);
  // SCAN promises no order, so the keys go into a map before they are compared.
  std::map<std::string, std::pair<std::string, int64_t>> got;
  for (const auto& k : page->keys) got[k.key] = {k.type, k.ttl_ms};
  ASSERT_EQ(got.size(), 6u);
  EXPECT_EQ(got["user:2"].first, "hash");
  EXPECT_EQ(got["user:3"].first, "list");
  EXPECT_EQ(got["user:4"].first, "set");
  EXPECT_EQ(got["user:5"].first, "zset");
  EXPECT_EQ(got["user:6"].first, "stream");
  // -1 means that the key exists without an expiry.
  EXPECT_EQ(got["user:2"].second, -1);
  // The lower bound leaves half a second between setting the expiry and reading it.
  EXPECT_GT(got["user:1"].second, 1000);
  EXPECT_LE(got["user:1"].second, 1500);

  // A blank pattern matches every key, so other is now included.
  auto blank = client->ScanKeys(ctx, "  ", 0, 5000);
  ASSERT_TRUE(blank);
  EXPECT_EQ(blank->keys.size(), 7u);
  auto none = client->ScanKeys(ctx, "nothing:*", 0, 10);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->keys.empty());
}

// Browsing 100,000 keys: pages follow the cursor to the end, each key once; the figure
// compares the first page and the full walk with redis-cli --scan on the same server.
TEST(RedisClient, ScanHundredThousandKeys) {
  auto client = OpenClient("4");
  auto ctx = Context::Background();
  Load(*client, {{"FLUSHDB"}});
  constexpr int kKeys = 100000;
  // One MSET for each 1,000 keys fills the database in 100 round trips. The names run from key:0
  // to key:99999 without repeats.
  for (int batch = 0; batch < kKeys / 1000; ++batch) {
    Cmd mset = {"MSET"};
    for (int i = 0; i < 1000; ++i) {
      mset.push_back("key:" + std::to_string(batch * 1000 + i));
      mset.emplace_back("v");
    }
    Load(*client, {mset});
  }
  auto start = std::chrono::steady_clock::now();
  auto first = client->ScanKeys(ctx, "*", 0, 200);
  auto first_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  ASSERT_TRUE(first);
  // COUNT is only a hint to SCAN, so a page may hold more keys than were asked for.
  EXPECT_GE(first->keys.size(), 200u);
  EXPECT_NE(first->cursor, 0u);
  EXPECT_EQ(first->total, kKeys);

  // SCAN may return a key more than once, so the names are gathered in a set before they are
  // counted.
  std::set<std::string> seen;
  uint64_t cursor = 0;
  int pages = 0;
  start = std::chrono::steady_clock::now();
  // Cursor 0 both starts a walk and marks its end, so the test has to come after the first page.
  do {
    auto page = client->ScanKeys(ctx, "*", cursor, 1000);
    // Leaving the test here also keeps a failing page from repeating the loop for ever.
    ASSERT_TRUE(page) << page.error().Message();
    for (const auto& k : page->keys) seen.insert(k.key);
    cursor = page->cursor;
    ++pages;
  } while (cursor != 0);
  auto full_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(seen.size(), static_cast<size_t>(kKeys));

  const auto& server = RedisServer::Shared();
  // The -n 4 has to match the database opened above, or redis-cli would count other keys.
  std::string cli = "redis-cli -h " + server.Host() + " -p " + std::to_string(server.Port()) + " -n 4 --scan";
  start = std::chrono::steady_clock::now();
  // Only the count comes back through the pipe. The time measured includes starting the shell and
  // both programs.
  FILE* pipe = ::popen((cli + " | wc -l").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char line[64] = {};
  ASSERT_NE(std::fgets(line, sizeof line, pipe), nullptr);
  ::pclose(pipe);
  auto cli_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  // redis-cli prints one name to a line, so the line count is the key count.
  EXPECT_EQ(std::atoi(line), kKeys);
  // The timings are printed and not asserted, so a slow machine can't fail the test.
  std::printf(
      "FIGURE scan 100000 keys: first page %.1f ms, full SCAN %.1f ms in %d pages (types and TTLs included), "
      "redis-cli --scan %.1f ms, ratio full/cli %.2f\n",
      first_ms, full_ms, pages, cli_ms, full_ms / cli_ms);
  // The keys are dropped at the end so that the shared server doesn't carry them through later
  // tests.
  Load(*client, {{"FLUSHDB"}});
}

// An exact name (no glob characters) is looked up, not searched for among 50,000 keys; a
// pattern keeps the per-call bound and hands back the cursor to go on from.
TEST(RedisClient, ScanFindsAnExactNameAmongManyKeys) {
  auto client = OpenClient("6");
  auto ctx = Context::Background();
  Load(*client, {{"FLUSHDB"}});
  // 50 batches of 1,000 give 50,000 filler keys that neither the exact name nor the patterns below
  // match.
  for (int batch = 0; batch < 50; ++batch) {
    Cmd mset = {"MSET"};
    for (int i = 0; i < 1000; ++i) {
      mset.push_back("filler:" + std::to_string(batch * 1000 + i));
      mset.emplace_back("v");
    }
    Load(*client, {mset});
  }
  // One key is for the exact lookup, one for the pattern, and one has glob characters in its own
  // name.
  Load(*client,
       {{"SET", "greeting", "hello"}, {"PEXPIRE", "greeting", "90000"}, {"SET", "big:1", "x"}, {"SET", "a[1]", "y"}});

  auto exact = client->ScanKeys(ctx, "greeting", 0, 200);
  ASSERT_TRUE(exact) << exact.error().Message();
  ASSERT_EQ(exact->keys.size(), 1u);
  EXPECT_EQ(exact->keys[0].key, "greeting");
  EXPECT_EQ(exact->keys[0].type, "string");
  EXPECT_GT(exact->keys[0].ttl_ms, 80000);
  EXPECT_EQ(exact->cursor, 0u);
  // total is again the size of the database, 50,000 fillers and the 3 keys above, though a single
  // key is returned.
  EXPECT_EQ(exact->total, 50003);
  // Continuing from a cursor changes nothing for an exact name; a missing one is no key, and done.
  auto again = client->ScanKeys(ctx, "greeting", 29736, 200);
  // The cursor passed in is ignored for an exact name, so the key is found again.
  ASSERT_TRUE(again);
  EXPECT_EQ(again->keys.size(), 1u);
  auto missing = client->ScanKeys(ctx, "greeting:nope", 0, 200);
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->keys.empty());
  EXPECT_EQ(missing->cursor, 0u);
  // Glob characters (escaped ones too) still scan.
  auto escaped = client->ScanKeys(ctx, "a\\[1]", 0, 200);
  // The pattern sent is a\[1], where the backslash makes the bracket literal. Without it, [1]
  // would be a character class and the pattern would match the name a1.
  ASSERT_TRUE(escaped);
  // The key may turn up on any page, so the finds of the first page and of the later ones are
  // collected together.
  std::set<std::string> found;
  uint64_t cursor = escaped->cursor;
  for (const auto& k : escaped->keys) found.insert(k.key);
  auto pattern = client->ScanKeys(ctx, "big:*", 0, 200);
  ASSERT_TRUE(pattern);
  // 20 rounds of 200 look at roughly 4,000 keys, under a tenth of the database, so the call has to
  // stop early and return a cursor.
  EXPECT_NE(pattern->cursor, 0u) << "20 rounds of 200 cannot cover 50,000 keys";
  // A page without matches isn't the end of the walk; only cursor 0 is.
  while (cursor != 0) {
    auto next = client->ScanKeys(ctx, "a\\[1]", cursor, 200);
    ASSERT_TRUE(next);
    for (const auto& k : next->keys) found.insert(k.key);
    cursor = next->cursor;
  }
  // Comparing the whole set also shows that no filler key slipped through the pattern.
  EXPECT_EQ(found, std::set<std::string>{"a[1]"});
  Load(*client, {{"FLUSHDB"}});
}

// "prefer" (kept from a PostgreSQL record) reads as the form shows it for Redis: TLS off.
TEST(RedisClient, ModesTheFormShowsAsOffConnectInPlain) {
  // The shared server is started without TLS, so Open succeeds only if the mode leads to a plain
  // connection.
  for (const char* mode : {"", "disable", "prefer", "allow"}) {
    Config cfg = ConfigFor(RedisServer::Shared());
    cfg.ssl_mode = mode;
    auto client = RedisClient::Open(Context::Background(), nullptr, cfg);
    EXPECT_TRUE(client) << "mode " << mode << ": " << client.error().Message();
  }
  // Modes are compared without regard to case. A true second argument doesn't override prefer or
  // disable, and require switches TLS on without it.
  EXPECT_TRUE(TlsSwitchOn("require", false));
  EXPECT_TRUE(TlsSwitchOn("Verify-Full", false));
  EXPECT_TRUE(TlsSwitchOn("", true));
  EXPECT_FALSE(TlsSwitchOn("prefer", true));
  EXPECT_FALSE(TlsSwitchOn("disable", true));
}

TEST(RedisClient, GetKeyEveryType) {
  auto client = OpenClient("5");
  auto ctx = Context::Background();
  Load(*client, {{"FLUSHDB"},
                 {"SET", "s", "line one\n\ttab"},
                 {"HSET", "h", "b", "2", "a", "1"},
                 {"RPUSH", "l", "x", "y"},
                 {"ZADD", "z", "2", "two", "1.5", "one"},
                 {"XADD", "st", "1-1", "b", "2", "a", "1"},
                 {"PEXPIRE", "h", "60000"}});
  // A missing key is a successful read, not an error: its type is none, its TTL is -2 and its
  // memory is -1 for unknown.
  auto missing = client->GetKey(ctx, "nope");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->type, "none");
  EXPECT_EQ(missing->ttl_ms, -2);
  EXPECT_EQ(missing->memory_bytes, -1);
  EXPECT_EQ(missing->encoding, "");

  auto s = client->GetKey(ctx, "s");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->string_val, "line one\n\ttab");
  // Line breaks and tabs count as text, so the value isn't taken for binary.
  EXPECT_FALSE(s->is_binary);
  // The length is in bytes: 8 for the first line, 1 for the newline, 1 for the tab and 3 for the
  // last word.
  EXPECT_EQ(s->length, 13);
  EXPECT_GT(s->memory_bytes, 0);
  // Only presence is checked, since the name of an encoding depends on the server.
  EXPECT_FALSE(s->encoding.empty());

  auto h = client->GetKey(ctx, "h");
  ASSERT_TRUE(h && h->hash);
  ASSERT_EQ(h->hash->size(), 2u);
  // The fields were written as b, a and come back sorted by name.
  EXPECT_EQ((*h->hash)[0].key, "a");
  EXPECT_EQ((*h->hash)[1].value, "2");
  EXPECT_GT(h->ttl_ms, 50000);
  // Only the member that fits the key's type is filled, so a hash leaves list unset.
  EXPECT_FALSE(h->list);

  auto l = client->GetKey(ctx, "l");
  ASSERT_TRUE(l && l->list);
  // List items keep their order, as position is part of the value.
  EXPECT_EQ(*l->list, (std::vector<std::string>{"x", "y"}));
  auto z = client->GetKey(ctx, "z");
  ASSERT_TRUE(z && z->z_set);
  // Members come by ascending score, so one at 1.5 precedes two at 2 although it was added later.
  EXPECT_EQ((*z->z_set)[0].member, "one");
  EXPECT_DOUBLE_EQ((*z->z_set)[0].score, 1.5);
  auto st = client->GetKey(ctx, "st");
  ASSERT_TRUE(st && st->stream);
  EXPECT_EQ((*st->stream)[0].id, "1-1");
  // The fields of a stream entry are sorted by name too: the entry was added with b first.
  EXPECT_EQ((*st->stream)[0].fields[0].key, "a");
}

TEST(RedisClient, GetKeyCutsLargeValues) {
  auto client = OpenClient("6");
  auto ctx = Context::Background();
  Load(*client, {{"FLUSHDB"}});
  std::string binary(20000, 'a');
  // A single NUL byte among 20,000 letters is enough to make the whole value binary.
  binary[100] = '\0';
  Cmd sadd = {"SADD", "big"}, sexact = {"SADD", "exact"}, rpush = {"RPUSH", "list"}, hset = {"HSET", "hash"};
  // The collections are sized around the limit of 2,000: most go over it, and exact lands on it.
  for (int i = 0; i < 2500; ++i) sadd.push_back("m" + std::to_string(i));
  for (int i = 0; i < 2000; ++i) sexact.push_back("m" + std::to_string(i));
  for (int i = 0; i < 2100; ++i) rpush.push_back(std::to_string(i));
  for (int i = 0; i < 2100; ++i) {
    hset.push_back("f" + std::to_string(i));
    hset.emplace_back("v");
  }
  std::vector<Cmd> cmds = {{"SET", "bin", binary}, sadd, sexact, rpush, hset};
  // Explicit ids from 1-0 to 300-0 make the newest entry known beforehand.
  for (int i = 1; i <= 300; ++i) cmds.push_back({"XADD", "stream", std::to_string(i) + "-0", "n", std::to_string(i)});
  Load(*client, cmds);

  auto bin = client->GetKey(ctx, "bin");
  ASSERT_TRUE(bin);
  EXPECT_TRUE(bin->is_binary);
  // The raw value comes back whole; only its hex view is cut.
  EXPECT_EQ(bin->string_val.size(), 20000u);
  size_t lines = std::count(bin->hex_val.begin(), bin->hex_val.end(), '\n');
  // A hex line shows 16 bytes. 1,024 lines have 1,023 breaks between them and one more before the
  // closing note, so 16,384 of the 20,000 bytes are shown.
  EXPECT_EQ(lines, 1024u);
  EXPECT_TRUE(bin->hex_val.ends_with("\n\u2026 (20000 bytes total)"));
  EXPECT_TRUE(bin->hex_val.starts_with("61 61 61"));

  auto big = client->GetKey(ctx, "big");
  ASSERT_TRUE(big && big->set);
  EXPECT_EQ(big->set->size(), 2000u);
  // Redis sets have no order, so the members returned are sorted.
  EXPECT_TRUE(std::is_sorted(big->set->begin(), big->set->end()));
  // length is the size of the set on the server, not the number of members returned.
  EXPECT_EQ(big->length, 2500);
  EXPECT_TRUE(big->truncated);
  auto exact = client->GetKey(ctx, "exact");
  ASSERT_TRUE(exact && exact->set);
  EXPECT_EQ(exact->set->size(), 2000u);
  // A set of exactly 2,000 members comes back whole, so it must not be marked as cut.
  EXPECT_FALSE(exact->truncated);
  auto list = client->GetKey(ctx, "list");
  EXPECT_EQ(list->list->size(), 2000u);
  EXPECT_TRUE(list->truncated);
  auto hash = client->GetKey(ctx, "hash");
  EXPECT_EQ(hash->hash->size(), 2000u);
  EXPECT_TRUE(hash->truncated);
  auto stream = client->GetKey(ctx, "stream");
  ASSERT_TRUE(stream && stream->stream);
  // Streams have a lower limit than the other types and start from the newest entry, so it is the
  // old ones that are left out.
  EXPECT_EQ(stream->stream->size(), 200u);
  EXPECT_EQ(stream->stream->front().id, "300-0");
  EXPECT_TRUE(stream->truncated);
}

TEST(RedisClient, BinaryAndHexHelpers) {
  // Valid UTF-8, tabs, line breaks and even the DEL byte count as text. A NUL, another low control
  // byte or bytes that aren't UTF-8 make a string binary. The explicit length 3 is needed because
  // a C string would end at the NUL.
  const std::pair<std::string, bool> cases[] = {
      {"plain", false},   {"tab\tline\nret\r", false},    {"caf\xc3\xa9", false},
      {"del\x7f", false}, {std::string("a\0b", 3), true}, {"\x01", true},
      {"\xff\xfe", true},
  };
  for (const auto& [text, binary] : cases) EXPECT_EQ(IsBinaryString(text), binary) << text;
  EXPECT_EQ(FormatHex(std::string("\x00\x01\xff", 3)), "00 01 ff");
  // 17 bytes fill one line of 16 and start a second, with no line break at the end.
  EXPECT_EQ(FormatHex(std::string(17, 'A')), "41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41\n41");
}

TEST(RedisClient, CatalogueWithServer) {
  auto client = OpenClient("8");
  auto ctx = Context::Background();
  // Names are matched in any case, and CONFIG and CLIENT are judged by their subcommand. A name
  // the server doesn't know counts as a write, so a doubtful command is treated as the more
  // careful kind; an empty command is no write.
  const std::pair<Cmd, bool> writes[] = {
      {{}, false},
      {{"GET", "k"}, false},
      {{"ttl", "k"}, false},
      {{"HGETALL", "h"}, false},
      {{"KEYS", "*"}, false},
      {{"CONFIG", "get", "maxmemory"}, false},
      {{"CONFIG", "SET", "maxmemory", "1mb"}, true},
      {{"client", "list"}, false},
      {{"CLIENT", "KILL", "ID", "1"}, true},
      {{"SET", "k", "v"}, true},
      {{"DEL", "k"}, true},
      {{"SELECT", "1"}, false},
      {{"NOSUCHCMD"}, true},
  };
  for (const auto& [args, write] : writes) {
    EXPECT_EQ(client->IsWriteCommand(ctx, args), write) << (args.empty() ? "" : args[0] + " " + args.back());
  }
  EXPECT_EQ(client->CommandKeys(ctx, {"SET", "a", "1"}), (std::vector<std::string>{"a"}));
  // Only the keys are picked from the key and value pairs, and a repeated key is listed once, at
  // its first place.
  EXPECT_EQ(client->CommandKeys(ctx, {"MSET", "a", "1", "b", "2", "a", "3"}), (std::vector<std::string>{"a", "b"}));
  // nullopt covers both EVAL, whose keys are placed by a count among its arguments, and PING,
  // which has none.
  EXPECT_EQ(client->CommandKeys(ctx, {"EVAL", "return 1", "1", "k"}), std::nullopt);
  EXPECT_EQ(client->CommandKeys(ctx, {"PING"}), std::nullopt);
  auto docs = client->CommandDocs(ctx);
  // The number of commands depends on the server, so the test sets only a lower bound.
  ASSERT_GT(docs.size(), 100u);
  EXPECT_TRUE(std::is_sorted(docs.begin(), docs.end(), [](auto& a, auto& b) { return a.name < b.name; }));
  auto get = std::find_if(docs.begin(), docs.end(), [](auto& d) { return d.name == "GET"; });
  ASSERT_NE(get, docs.end());
  EXPECT_EQ(get->group, "string");
  EXPECT_FALSE(get->summary.empty());
}

// A server that refuses COMMAND (renamed away): the built-in tables decide.
TEST(RedisClient, CatalogueWithoutCommand) {
  auto server = RedisServer::Start({.args = {"--rename-command", "COMMAND", ""}});
  ASSERT_TRUE(server) << server.error().Message();
  auto client = RedisClient::Open(Context::Background(), nullptr, ConfigFor(**server));
  ASSERT_TRUE(client) << client.error().Message();
  auto ctx = Context::Background();
  // KEYS counts as a write here but as a read when the server describes it: without that
  // description the answer leans towards write. For CLIENT, reads such as LIST and GETNAME are
  // still told from subcommands that change something.
  const std::pair<Cmd, bool> writes[] = {
      {{"GET", "k"}, false},
      {{"TTL", "k"}, false},
      {{"HGETALL", "h"}, false},
      {{"KEYS", "*"}, true},
      {{"CLIENT", "LIST"}, false},
      {{"CLIENT", "GETNAME"}, false},
      {{"CLIENT", "KILL", "ID", "1"}, true},
      {{"CLIENT", "PAUSE", "10"}, true},
      {{"CLIENT", "NO-EVICT", "on"}, true},
  };
  for (const auto& [args, write] : writes)
    EXPECT_EQ((*client)->IsWriteCommand(ctx, args), write) << args[0] << " " << args[1];
  // RENAME needs both its keys, so the incomplete form gives nullopt and not a partial list. HSET
  // takes only its first argument as a key, and DEL drops the repeated x.
  const std::pair<Cmd, std::optional<std::vector<std::string>>> keys[] = {
      {{"MSET", "a", "1", "b", "2", "a", "3"}, std::vector<std::string>{"a", "b"}},
      {{"RENAME", "a"}, std::nullopt},
      {{"RENAME", "a", "b"}, std::vector<std::string>{"a", "b"}},
      {{"DEL", "x", "y", "x"}, std::vector<std::string>{"x", "y"}},
      {{"HSET", "h", "f", "v"}, std::vector<std::string>{"h"}},
      {{"PING"}, std::nullopt},
      {{"OBJECT", "ENCODING", "k"}, std::nullopt},
  };
  for (const auto& [args, want] : keys) EXPECT_EQ((*client)->CommandKeys(ctx, args), want) << args[0];
  auto docs = (*client)->CommandDocs(ctx);
  // The built-in list doesn't vary with the server, so its exact size can be checked; adding a
  // command to it means changing this number.
  ASSERT_EQ(docs.size(), 62u);
  EXPECT_EQ(docs.front().name, "APPEND");
  EXPECT_EQ(docs.back().name, "ZSCORE");
}

TEST(RedisClient, RunReadsFormatsLikeTheConsole) {
  auto client = OpenClient("9");
  auto ctx = Context::Background();
  Load(*client, {{"FLUSHDB"}, {"SET", "str", "v"}, {"RPUSH", "l", "a", "b"}});
  // Two commands that fail stand among four that work, so the test also shows that a failure
  // doesn't stop the ones after it.
  auto commands =
      rediscmd::Parse("GET missing\nHGETALL str\nSUBSCRIBE ch\nLRANGE l 0 -1\nDBSIZE\nECHO \"two\\nlines\"");
  ASSERT_TRUE(commands);
  auto results = client->RunReads(ctx, *commands);
  ASSERT_EQ(results.size(), 6u);
  EXPECT_EQ(results[0].value, "(nil)");
  EXPECT_EQ(results[0].error, "");
  // A server error fills error and leaves value empty; a missing key is a value, shown as (nil).
  EXPECT_TRUE(results[1].error.starts_with("WRONGTYPE")) << results[1].error;
  EXPECT_EQ(results[1].value, "");
  EXPECT_EQ(results[2].error, "Pub/Sub commands aren't supported in the console");
  // Items of an array are numbered and quoted, whereas a plain string reply, such as the ECHO
  // below, is shown raw with its line break.
  EXPECT_EQ(results[3].value, "1) \"a\"\n2) \"b\"");
  EXPECT_EQ(results[4].value, "(integer) 2");
  EXPECT_EQ(results[5].value, "two\nlines");
  EXPECT_EQ(results[3].command, "LRANGE l 0 -1");
  for (const auto& r : results) EXPECT_GE(r.duration_ms, 0.0);
  // Each reply's lines, so that a page can size it without reading it.
  std::vector<int64_t> lines;
  for (const auto& r : results) lines.push_back(r.lines);
  // A failed command has 0 lines because it has no value, while (nil) and an integer count as one.
  EXPECT_EQ(lines, (std::vector<int64_t>{1, 0, 0, 2, 1, 2}));
}

TEST(RedisClient, AuthWithUser) {
  auto server = RedisServer::Start({.password = "adminpw"});
  ASSERT_TRUE(server) << server.error().Message();
  auto admin = RedisClient::Open(Context::Background(), nullptr, ConfigFor(**server));
  ASSERT_TRUE(admin) << admin.error().Message();
  // reader may touch any key but run only read commands. PING and SELECT are granted by name
  // because the read category doesn't include them.
  ASSERT_TRUE((*admin)->Do(Context::Background(),
                           {"ACL", "SETUSER", "reader", "on", ">readerpw", "~*", "+@read", "+ping", "+select"}));
  Config cfg = ConfigFor(**server);
  cfg.user = "reader";
  cfg.password = "readerpw";
  auto reader = RedisClient::Open(Context::Background(), nullptr, cfg);
  ASSERT_TRUE(reader) << reader.error().Message();
  // x doesn't exist, but a nil reply is still a success, so this checks the permission and not the
  // data.
  auto who = (*reader)->Do(Context::Background(), {"GET", "x"});
  EXPECT_TRUE(who) << who.error().Message();
  auto denied = (*reader)->Do(Context::Background(), {"SET", "x", "1"});
  // The refusal shows that the connection runs as reader, since admin has no such limit.
  ASSERT_FALSE(denied);
  EXPECT_TRUE(denied.error().Message().starts_with("NOPERM")) << denied.error().Message();
  cfg.password = "wrong";
  // A wrong password fails in Open itself, so a client that opens has already been authenticated.
  auto wrong = RedisClient::Open(Context::Background(), nullptr, cfg);
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(wrong.error().Message().starts_with("connect redis: WRONGPASS")) << wrong.error().Message();
}

TEST(RedisClient, TLS) {
  brume::testing::TempDir dir("brume-redis-tls");
  auto certs = brume::testing::MakeTestCertificates(dir.Path());
  ASSERT_TRUE(certs) << certs.error().Message();
  auto server = RedisServer::Start({.tls = brume::testing::ServerTls{certs->server_cert, certs->server_key, {}}});
  ASSERT_TRUE(server) << server.error().Message();
  Config cfg = ConfigFor(**server);
  // verify-full compares the host with the names in the certificate, so the test connects by the
  // name localhost.
  cfg.host = "localhost";
  cfg.tls.ca_cert_path = certs->ca_cert.string();
  cfg.ssl_mode = "verify-full";
  auto client = RedisClient::Open(Context::Background(), nullptr, cfg);
  ASSERT_TRUE(client) << client.error().Message();
  // 100,000 bytes are more than one TLS record can hold, at 16 KB each, so both the write and the
  // read back have to cross record boundaries.
  ASSERT_TRUE((*client)->Do(Context::Background(), {"SET", "k", std::string(100000, 'x')}));
  auto key = (*client)->GetKey(Context::Background(), "k");
  ASSERT_TRUE(key) << key.error().Message();
  EXPECT_EQ(key->string_val.size(), 100000u);

  // The two attempts below reuse this Config without the test CA.
  cfg.tls.ca_cert_path.clear();
  cfg.ssl_mode = "disable";
  // The server expects a TLS handshake, so a plain connection can't get through Open.
  auto plain = RedisClient::Open(Context::Background(), nullptr, cfg);
  EXPECT_FALSE(plain);
  cfg.ssl_mode = "verify-full";
  // With no CA given, nothing vouches for the test certificate. The tls in the prefix shows that
  // the handshake failed and not the connection or the login.
  auto untrusted = RedisClient::Open(Context::Background(), nullptr, cfg);
  ASSERT_FALSE(untrusted);
  EXPECT_TRUE(untrusted.error().Message().starts_with("connect redis: tls")) << untrusted.error().Message();
}

}  // namespace
}  // namespace brume::db
