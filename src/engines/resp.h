// A minimal Redis client for the supervisor's short administrative connections.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "db/redis/redis_conn.h"

namespace brume::engines {

struct RespValue {
  enum class Type { kSimple, kError, kInteger, kBulk, kNull, kArray };
  Type type = Type::kNull;
  std::string str;
  int64_t integer = 0;
  std::vector<RespValue> array;
};

class RespConn {
 public:
  // Dials host:port within dial_limit (and ctx); every reply must come within read_limit.
  static Result<RespConn> Dial(const Context& ctx, const std::string& host, int port,
                               std::chrono::milliseconds dial_limit, std::chrono::milliseconds read_limit);

  // Sends one command; an error reply is returned as an error with the server's text.
  Result<RespValue> Do(const Context& ctx, const std::vector<std::string>& args);

 private:
  explicit RespConn(db::RedisConn conn) : conn_(std::move(conn)) {}

  db::RedisConn conn_;
};

}  // namespace brume::engines
