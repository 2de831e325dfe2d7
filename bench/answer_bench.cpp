// The in-process half of bench/answers/run.mjs: one console command or editor query run as
// the bound method runs it (the database read with its decoding and formatting), then its
// answer encoded into a reply frame as the bridge sends it. No socket, no page. The allocator
// is set up as the program sets it up, and free memory handed back after each run as the
// bridge hands it back after a large answer, so each run starts as cold as in the program.
// One JSON line per run: {"readMs":…, "encodeMs":…, "bytes":…}.
//
//   bench_answer redis <host> <port> <db> <command> <runs>
//   bench_answer postgres <host> <port> <db> <sql> <user> <password> <runs>
//   bench_answer postgres-table <host> <port> <db> <schema.table> <user> <password> <runs>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "base/memory.h"
#include "db/postgres/pg_client.h"
#include "db/postgres/postgres.h"
#include "db/redis/redis_client.h"
#include "rediscmd/command.h"
#include "services/client_service.h"
#include "shell/bind.h"

namespace {

using brume::Context;
using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// The reply frame of call 1 with value as its result, as the bridge builds it.
template <class T>
std::string Frame(T&& value) {
  std::string frame = "{\"id\":1,\"result\":";
  (void)brume::shell::bind_internal::EncodeInto(frame, std::forward<T>(value));
  frame += '}';
  return frame;
}

void Print(double read_ms, double encode_ms, size_t bytes) {
  fmt::print("{{\"readMs\":{:.3f},\"encodeMs\":{:.3f},\"bytes\":{}}}\n", read_ms, encode_ms, bytes);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 7) {
    fmt::print(stderr, "usage: bench_answer redis|postgres|postgres-table host port db text [user password] runs\n");
    return 2;
  }
  std::string kind = argv[1];
  brume::db::Config cfg;
  cfg.kind = kind;
  cfg.host = argv[2];
  cfg.port = std::atoi(argv[3]);
  cfg.database = argv[4];
  std::string text = argv[5];
  int runs = std::atoi(argv[argc - 1]);
  auto ctx = Context::Background();
  brume::ConfigureAllocator();

  if (kind == "redis") {
    auto client = brume::db::RedisClient::Open(ctx, nullptr, cfg);
    if (!client) {
      fmt::print(stderr, "redis: {}\n", client.error().Message());
      return 1;
    }
    auto commands = brume::rediscmd::Parse(text);
    if (!commands) return 1;
    for (int i = 0; i < runs; ++i) {
      brume::ReleaseFreeMemory();
      auto start = Clock::now();
      brume::services::RedisResponse response{(*client)->RunReads(ctx, *commands, brume::rediscmd::ConsoleForm::kItems),
                                              0};
      double read = Ms(start);
      start = Clock::now();
      std::string frame = Frame(brume::Result<brume::services::RedisResponse>(std::move(response)));
      Print(read, Ms(start), frame.size());
    }
    return 0;
  }

  cfg.user = argv[6];
  cfg.password = argv[7];
  cfg.ssl_mode = "disable";
  cfg.kind = "postgres";
  const bool table = kind == "postgres-table";
  const auto dot = text.find('.');
  const brume::db::TableDataRequest request{
      .schema = text.substr(0, dot), .table = text.substr(dot + 1), .page_size = 10000};
  auto open = [&] {
    auto client = brume::db::OpenPostgres(ctx, nullptr, cfg);
    if (!client) fmt::print(stderr, "postgres: {}\n", client.error().Message());
    return client;
  };
  auto client = open();
  if (!client) return 1;
  for (int i = 0; i < runs; ++i) {
    // A table's page is read on a client opened for the run, as a page opened anew reads it.
    if (table && i > 0) {
      client = open();
      if (!client) return 1;
    }
    brume::ReleaseFreeMemory();
    auto start = Clock::now();
    std::string frame;
    double read = 0;
    if (table) {
      auto page = (*client)->TableData(ctx, request);
      read = Ms(start);
      if (!page) {
        fmt::print(stderr, "table: {}\n", page.error().Message());
        return 1;
      }
      start = Clock::now();
      frame = Frame(std::move(page));
    } else {
      auto results = (*client)->Execute(ctx, text, 10000);
      read = Ms(start);
      if (!results) {
        fmt::print(stderr, "query: {}\n", results.error().Message());
        return 1;
      }
      start = Clock::now();
      frame = Frame(
          brume::Result<brume::services::ExecuteResponse>(brume::services::ExecuteResponse{std::move(*results), read}));
    }
    Print(read, Ms(start), frame.size());
  }
  return 0;
}
