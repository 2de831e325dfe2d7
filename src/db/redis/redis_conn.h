// One connection to a Redis server: plain TCP or TLS, commands pipelined, replies read in order.
#pragma once

#include <openssl/ssl.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "db/tls.h"
#include "rediscmd/reply.h"
#include "rediscmd/wire.h"

namespace brume::db {

struct RedisDialOptions {
  std::string host;
  int port = 6379;
  std::optional<TLSSettings> tls;
  std::chrono::milliseconds dial_limit{8000};
  std::chrono::milliseconds io_limit{30000};
};

class RedisConn {
 public:
  static Result<RedisConn> Dial(const Context& ctx, const RedisDialOptions& options);
  RedisConn(RedisConn&& other) noexcept;
  RedisConn& operator=(RedisConn&& other) noexcept;
  RedisConn(const RedisConn&) = delete;
  RedisConn& operator=(const RedisConn&) = delete;
  ~RedisConn();

  // Sends every command in one write and reads one reply per command; error replies are
  // values. A transport failure breaks the connection (Broken() turns true).
  Result<std::vector<rediscmd::Reply>> Pipeline(const Context& ctx, const std::vector<std::vector<std::string>>& cmds);
  Result<rediscmd::Reply> Do(const Context& ctx, const std::vector<std::string>& args);
  // One command's reply as the console shows it, formatted from the bytes read
  // (rediscmd::ConsoleView).
  Result<rediscmd::ConsoleReply> ConsoleView(const Context& ctx, const std::vector<std::string>& args,
                                             rediscmd::ConsoleForm form);
  bool Broken() const { return broken_; }

 private:
  RedisConn() = default;
  Result<void> Handshake(const Context& ctx, const TLSSettings& tls, std::chrono::milliseconds limit);
  Result<void> WriteAll(const Context& ctx, std::string_view data, Clock::time_point deadline);
  Result<void> Fill(const Context& ctx, Clock::time_point deadline);
  Result<void> Send(const Context& ctx, const std::vector<std::vector<std::string>>& cmds, Clock::time_point deadline);
  // The bytes of the next whole reply, valid until the next read or Done().
  Result<std::string_view> NextReply(const Context& ctx, Clock::time_point deadline);
  // Every reply asked for was read: the connection may be used again.
  void Done();
  void Reset();

  int fd_ = -1;
  SSL_CTX* ssl_ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  bool broken_ = false;
  std::chrono::milliseconds io_limit_{30000};
  std::string buffer_;
  size_t read_pos_ = 0;
};

}  // namespace brume::db
