// A minimal Redis (RESP2) client for the supervisor's short administrative connections.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"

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
  RespConn(RespConn&& other) noexcept;
  RespConn& operator=(RespConn&& other) noexcept;
  RespConn(const RespConn&) = delete;
  RespConn& operator=(const RespConn&) = delete;
  ~RespConn();

  // Sends one command; an error reply is returned as an error with the server's text.
  Result<RespValue> Do(const Context& ctx, const std::vector<std::string>& args);

 private:
  RespConn(int fd, std::chrono::milliseconds read_limit) : fd_(fd), read_limit_(read_limit) {}
  Result<void> Fill(const Context& ctx, Clock::time_point deadline);
  Result<RespValue> ReadValue(const Context& ctx, Clock::time_point deadline);

  int fd_ = -1;
  std::chrono::milliseconds read_limit_{0};
  std::string buffer_;
};

}  // namespace brume::engines
