// The connection of a Redis session to one database index: pooled server connections,
// key browsing, typed value reads, and the command catalogue of the console.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "db/client.h"
#include "db/conn_config.h"
#include "db/redis/redis_conn.h"
#include "rediscmd/command.h"

namespace brume::db {

struct RedisKeySummary {
  std::string key;
  std::string type;
  int64_t ttl_ms = -1;
};

struct RedisScanPage {
  std::vector<RedisKeySummary> keys;
  uint64_t cursor = 0;
  int64_t total = 0;
};

struct RedisKV {
  std::string key;
  std::string value;
};

struct RedisZMember {
  std::string member;
  double score = 0;
};

struct RedisStreamEntry {
  std::string id;
  std::vector<RedisKV> fields;
};

struct RedisKeyDetail {
  std::string key;
  std::string type;
  int64_t ttl_ms = -1;
  int64_t memory_bytes = -1;
  std::string encoding;
  int64_t length = 0;
  bool truncated = false;
  std::string string_val;
  bool is_binary = false;
  std::string hex_val;
  std::optional<std::vector<RedisKV>> hash;
  std::optional<std::vector<std::string>> list;
  std::optional<std::vector<std::string>> set;
  std::optional<std::vector<RedisZMember>> z_set;
  std::optional<std::vector<RedisStreamEntry>> stream;
};

struct RedisCmdInfo {
  bool known = false;
  bool read_only = false;
  bool write = false;
  bool admin = false;
  bool movable = false;
  bool missing = false;  // the server answered that no such command exists
};

struct RedisCommandDoc {
  std::string name;
  std::string summary;
  std::string group;
};

struct RedisResult {
  std::string command;
  std::string value;
  std::string error;
  double duration_ms = 0;
  // The lines of value, so that a page can size a long reply without reading it; 0 where
  // they were not counted.
  int64_t lines = 0;
  // value holds a flat array's members, one a line, each as it stands between the console's
  // quotes (rediscmd::ConsoleForm::kItems): the page numbers and quotes the lines it draws.
  bool items = false;
};

using Cmd = std::vector<std::string>;

class RedisClient : public Conn {
 public:
  // Dials through dial when given (the session's SSH forwarder); fails with "redis tls: ..."
  // for bad TLS settings and "connect redis: ..." when the first PING fails.
  static Result<std::unique_ptr<RedisClient>> Open(const Context& ctx, const DialFunc& dial, const Config& cfg);
  ~RedisClient() override;

  void Close() override;
  std::string Database() const override { return std::to_string(db_); }
  std::string Kind() const override { return "redis"; }
  Result<std::vector<std::string>> ListDatabases(const Context& ctx) override;
  Result<std::vector<TableInfo>> ListTables(const Context&) override { return std::vector<TableInfo>{}; }
  Result<void> Ping(const Context& ctx) override;

  int Index() const { return db_; }

  // Runs the commands as one pipeline on a pooled connection; error replies are values.
  Result<std::vector<rediscmd::Reply>> Pipeline(const Context& ctx, const std::vector<Cmd>& cmds);
  // One command; an error reply becomes an error with the server's text.
  Result<rediscmd::Reply> Do(const Context& ctx, const Cmd& args);
  // A connection of its own (for WATCH/MULTI/EXEC), on this client's database.
  Result<RedisConn> Dedicated(const Context& ctx);

  Result<RedisScanPage> ScanKeys(const Context& ctx, std::string_view pattern, uint64_t cursor, int count);
  Result<RedisKeyDetail> GetKey(const Context& ctx, const std::string& key);

  RedisCmdInfo CommandInfo(const Context& ctx, std::string_view name);
  bool IsWriteCommand(const Context& ctx, const Cmd& args);
  std::optional<std::vector<std::string>> CommandKeys(const Context& ctx, const Cmd& args);
  std::vector<RedisCommandDoc> CommandDocs(const Context& ctx);
  // Each command's reply as the console shows it; kItems where the page draws the items
  // itself (the console), kText where the text is kept (a write script's reads).
  std::vector<RedisResult> RunReads(const Context& ctx, const std::vector<rediscmd::Command>& commands,
                                    rediscmd::ConsoleForm form = rediscmd::ConsoleForm::kText);
  // Fails, naming its line in script, on the first command the server does not have, so a
  // script with a typo runs nothing.
  Result<void> CheckKnown(const Context& ctx, std::string_view script, const std::vector<rediscmd::Command>& commands);
  // Commands that change the connection itself (SELECT, AUTH, HELLO, RESET): they run on a
  // connection of their own and write no data.
  static bool IsSessionCommand(std::string_view name);

 private:
  RedisClient() = default;
  Result<RedisConn> Connect(const Context& ctx);
  // An idle pooled connection, or a new one.
  Result<RedisConn> Acquire(const Context& ctx);
  void Release(RedisConn conn);
  Result<rediscmd::ConsoleReply> RunConsoleCommand(const Context& ctx, const rediscmd::Command& command,
                                                   rediscmd::ConsoleForm form);

  RedisDialOptions dial_options_;
  DialFunc dial_;
  std::string user_;
  std::string password_;
  int db_ = 0;

  // Guarded by pool_mu_.
  std::mutex pool_mu_;
  std::vector<RedisConn> idle_;
  bool closed_ = false;

  // Guarded by meta_mu_.
  std::mutex meta_mu_;
  std::map<std::string, RedisCmdInfo> cmd_cache_;

  std::once_flag docs_once_;
  std::vector<RedisCommandDoc> docs_;
};

// Text that is not valid UTF-8 or holds control bytes other than tab, line feed, carriage return.
bool IsBinaryString(std::string_view text);
// The first 16384 bytes as hex, 16 to a line, and the total length when cut.
std::string FormatHex(std::string_view text);

}  // namespace brume::db
