// What a database server is doing now, and ending one of its sessions: cancel the running
// statement or terminate the connection.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/json.h"
#include "db/client.h"

namespace brume::db {

class PgClient;
class SqlClient;
class MongoClient;
class RedisClient;

struct ProcessInfo {
  std::string id;
  std::string user;
  std::string host;
  std::string database;
  std::string command;
  std::string state;
  double durationMs = 0;  // the running query (or open transaction): 0 when there is none
  double ageMs = -1;      // the connection's own age, apart from any query; -1 when unknown
  std::string query;
  std::string application;
  std::string waitEvent;
  bool isSelf = false;
};
BRUME_JSON(ProcessInfo, id, user, host, database, command, state, durationMs, ageMs, query, application, waitEvent,
           isSelf)

Result<std::vector<ProcessInfo>> ListProcesses(const Context& ctx, Conn& conn);
// terminate ends the connection; otherwise only its running statement is cancelled.
Result<void> KillProcess(const Context& ctx, Conn& conn, std::string_view id, bool terminate);

Result<std::vector<ProcessInfo>> ListPGProcesses(const Context& ctx, PgClient& client);
Result<std::vector<ProcessInfo>> ListMySQLProcesses(const Context& ctx, SqlClient& client);
Result<std::vector<ProcessInfo>> ListRedisProcesses(const Context& ctx, RedisClient& client);
// CLIENT LIST text as processes, in the server's order; self_id marks the own connection.
std::vector<ProcessInfo> ParseRedisClientList(std::string_view text, int64_t self_id);
// CLIENT KILL ID: Redis ends the connection either way.
Result<void> KillRedisClient(const Context& ctx, RedisClient& client, std::string_view id);
Result<std::vector<ProcessInfo>> ListMongoProcesses(const Context& ctx, MongoClient& client);
// Cancel and terminate are one thing to MongoDB: killOp of the operation.
Result<void> KillMongoProcess(const Context& ctx, MongoClient& client, std::string_view id);

}  // namespace brume::db
