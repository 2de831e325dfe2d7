/*
 * Turns Redis replies into a plain tree of values. Dial opens the connection without TLS and
 * passes read_limit on as its I/O limit. Do sends one command over it, fails at once on an error
 * reply and hands any other reply to FromReply, which moves the text out and calls itself for the
 * items of an array.
 */
#include "engines/resp.h"

#include "rediscmd/reply.h"

namespace brume::engines {

namespace {

RespValue FromReply(rediscmd::Reply reply) {
  using Kind = rediscmd::Reply::Kind;
  RespValue value;
  switch (reply.kind) {
    // A nil reply keeps the default type, kNull.
    case Kind::kNil: break;
    case Kind::kStatus:
      value.type = RespValue::Type::kSimple;
      value.str = std::move(reply.text);
      break;
    // Do has already failed on a top-level error, so this case serves errors nested inside an
    // array.
    case Kind::kError:
      value.type = RespValue::Type::kError;
      value.str = std::move(reply.text);
      break;
    case Kind::kInteger:
      value.type = RespValue::Type::kInteger;
      value.integer = reply.integer;
      break;
    case Kind::kArray:
      value.type = RespValue::Type::kArray;
      for (auto& item : reply.items) value.array.push_back(FromReply(std::move(item)));
      break;
    default:
      value.type = RespValue::Type::kBulk;
      value.str = rediscmd::DefaultText(reply);
      break;
  }
  return value;
}

}  // namespace

Result<RespConn> RespConn::Dial(const Context& ctx, const std::string& host, int port,
                                std::chrono::milliseconds dial_limit, std::chrono::milliseconds read_limit) {
  db::RedisDialOptions options{
      .host = host, .port = port, .tls = std::nullopt, .dial_limit = dial_limit, .io_limit = read_limit};
  return RespConn(BRUME_TRY(db::RedisConn::Dial(ctx, options)));
}

Result<RespValue> RespConn::Do(const Context& ctx, const std::vector<std::string>& args) {
  auto reply = BRUME_TRY(conn_.Do(ctx, args));
  if (reply.IsError()) return Fail(reply.text);
  return FromReply(std::move(reply));
}

}  // namespace brume::engines
