#include "db/duckdb/duck_proc.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <re2/re2.h>

#include "base/csv.h"
#include "base/random.h"
#include "db/reviewed.h"
#include "proc/process.h"
#include "proc/programs.h"
#include "sqltext/classify.h"
#include "sqltext/duck_lines.h"
#include "sqltext/sqltext.h"
#include "sqltext/sqltext_scan.h"

namespace brume::db {

// Lines of one output stream of the program, with bounded room: the reader waits while
// it is full, so a huge result is held back in the pipe rather than in memory.
class duckLines {
 public:
  enum class Got { kLine, kEnded, kBroken, kDone, kTimeout };

  explicit duckLines(size_t room) : room_(room) {}

  void Push(std::string line) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return shut_ || lines_.size() < room_; });
    if (shut_) return;
    lines_.push_back(std::move(line));
    cv_.notify_all();
  }
  // The stream ended.
  void End() { Set(&ended_); }
  // Writing the statement to the program failed.
  void Break() { Set(&broken_); }
  // Nobody reads any more: lines are dropped so that the reader can run to the end.
  void Shut() {
    std::lock_guard lock(mu_);
    shut_ = ended_ = true;
    lines_.clear();
    cv_.notify_all();
  }
  void Wake() {
    std::lock_guard lock(mu_);
    cv_.notify_all();
  }

  // The next line; waits until one comes, the stream ends, ctx ends or until passes.
  Got Pop(const Context& ctx, std::optional<Clock::time_point> until, std::string* line) {
    std::unique_lock lock(mu_);
    for (;;) {
      if (ctx.Done()) return Got::kDone;
      if (!lines_.empty()) {
        *line = std::move(lines_.front());
        lines_.pop_front();
        cv_.notify_all();
        return Got::kLine;
      }
      if (ended_) return Got::kEnded;
      if (broken_) return Got::kBroken;
      if (!until) {
        cv_.wait(lock);
      } else if (cv_.wait_until(lock, *until) == std::cv_status::timeout && lines_.empty() && !ended_) {
        return Got::kTimeout;
      }
    }
  }

 private:
  void Set(bool* flag) {
    std::lock_guard lock(mu_);
    *flag = true;
    cv_.notify_all();
  }

  const size_t room_;
  std::mutex mu_;
  std::condition_variable cv_;
  // Guarded by mu_:
  std::deque<std::string> lines_;
  bool ended_ = false;
  bool broken_ = false;
  bool shut_ = false;
};

namespace {

using Got = duckLines::Got;

constexpr auto kInterruptGrace = std::chrono::seconds(2);

void ReadLines(int fd, const std::shared_ptr<duckLines>& lines) {
  std::string pending;
  std::vector<char> buf(size_t{64} * 1024);
  auto push = [&lines](std::string_view line) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines->Push(std::string(line));
  };
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buf.data(), static_cast<size_t>(n));
    size_t start = 0;
    for (size_t eol; (eol = pending.find('\n', start)) != std::string::npos; start = eol + 1) {
      push(std::string_view(pending).substr(start, eol - start));
    }
    pending.erase(0, start);
  }
  if (!pending.empty()) push(pending);
  ::close(fd);
  lines->End();
}

// Writes all of text; a program that went away is a failed write, not a signal.
bool WriteAll(int fd, std::string_view text) {
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  sigset_t old;
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &old);
  bool ok = true;
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      if (errno == EPIPE) {
        timespec none{};
        sigtimedwait(&pipe_signal, nullptr, &none);
      }
      break;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return ok;
}

std::string Join(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); i++) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

// The SQL text without surrounding blanks and trailing ";".
std::string_view StripStatement(std::string_view sql) {
  sql = scan::Trim(sql);
  while (sql.ends_with(';')) sql = scan::Trim(sql.substr(0, sql.size() - 1));
  return sql;
}

// The row count the generic client asks for beside a page (its count statement).
bool IsCount(std::string_view sql) { return scan::ToLower(sql).starts_with("select count(*) from "); }

bool IsTransactionStart(std::string_view word) { return word == "BEGIN" || word == "START"; }
bool IsTransactionEnd(std::string_view word) {
  return word == "COMMIT" || word == "END" || word == "ROLLBACK" || word == "ABORT";
}

const char* const kReviewedSemicolon =
    "on a connection whose changes are reviewed, a read may hold \";\" only at its end, not even inside a string, "
    "a quoted name, a dollar quote or a comment: the DuckDB program could run the rest as statements of their own; "
    "Brume does not send it";
const char* const kTxLost = "the transaction ended when DuckDB was restarted; nothing of it was committed";

}  // namespace

DuckProc::DuckProc(std::string bin, std::string path)
    : bin_(std::move(bin)),
      path_(std::move(path)),
      nonce_([] {
        auto bytes = RandomBytes(6);
        std::string hex;
        for (unsigned char c : bytes.value_or(NewID().substr(0, 6))) hex += fmt::format("{:02x}", c);
        return hex;
      }()),
      null_("BRUME_NULL_" + nonce_) {}

DuckProc::~DuckProc() {
  Close();
  if (out_) out_->Shut();
  if (errs_) errs_->Shut();
}

pid_t DuckProc::Pid() const {
  std::lock_guard lock(mu_);
  return pid_;
}

int DuckProc::Waiting() const {
  std::lock_guard lock(mu_);
  return waiting_;
}

Result<DuckResult> DuckProc::Run(const Context& ctx, std::string_view sql, const void* owner) {
  {
    std::lock_guard lock(mu_);
    if (closed_) return Fail("connection closed");
  }
  std::string_view text = StripStatement(sql);
  if (text.empty()) return DuckResult{};
  // The program runs every statement it finds in what it is sent, and Brume's reading of
  // quotes can part from DuckDB's: with no ";" there is only one to find.
  if (Reviewed(ctx) && text.find(';') != std::string_view::npos && IsReadOnly(text, "duckdb")) {
    return Fail(kReviewedSemicolon);
  }
  BRUME_CHECK(DuckComplete(text));
  if (SplitStatements(text, "duckdb").size() > 1) return Fail("DuckDB runs one statement at a time");
  BRUME_CHECK(DuckNoDotCommand(text));
  // The program's own line reading must find this one statement and nothing else in it.
  DuckText sendable = DuckProgramText(text);
  if (!sendable.refusal.empty()) return Fail(sendable.refusal);

  BRUME_CHECK(Acquire(ctx, text, owner));
  struct Turn {
    DuckProc* p;
    ~Turn() { p->ReleaseTurn(); }
  } turn{this};

  const std::string word = FirstKeyword(text, "duckdb");
  {
    // A transaction whose program is gone: its statements must not run outside it.
    std::lock_guard lock(mu_);
    if (owner == tx_owner_ && tx_owner_ != nullptr && (!started_ || tx_generation_ != generation_) &&
        !IsTransactionStart(word)) {
      if (IsTransactionEnd(word)) {
        tx_owner_ = nullptr;
        if (word == "ROLLBACK" || word == "ABORT") return DuckResult{};
      }
      return Fail(kTxLost);
    }
  }
  if (!started_) {
    if (auto started = Start(); !started) {
      Kill();
      return Fail(started.error());
    }
  }
  auto result = Exec(ctx, sendable.text);
  Track(word, owner, result.has_value(), generation_);
  return result;
}

Result<void> DuckProc::Acquire(const Context& ctx, std::string_view sql, const void* owner) {
  // Reads may run inside another connection's transaction (the write pipeline reads the
  // catalogue while its transaction is open); anything else waits for it to end.
  const bool reads = IsReadOnly(sql, "duckdb");
  CancelHook hook = ctx.OnCancel([this] {
    std::lock_guard lock(mu_);
    turn_.notify_all();
  });
  std::unique_lock lock(mu_);
  for (;;) {
    if (closed_) return Fail("connection closed");
    if (ctx.Done()) return Fail(ctx.Err().error());
    if (!busy_ && (tx_owner_ == nullptr || tx_owner_ == owner || reads)) {
      busy_ = true;
      return {};
    }
    waiting_++;
    turn_.wait(lock);
    waiting_--;
  }
}

void DuckProc::ReleaseTurn() {
  std::lock_guard lock(mu_);
  busy_ = false;
  turn_.notify_all();
}

void DuckProc::Track(std::string_view word, const void* owner, bool ok, uint64_t generation) {
  std::lock_guard lock(mu_);
  if (IsTransactionStart(word) && ok) {
    tx_owner_ = owner;
    tx_generation_ = generation;
  } else if (IsTransactionEnd(word) && tx_owner_ == owner) {
    tx_owner_ = nullptr;
  }
}

void DuckProc::Release(const void* owner) {
  {
    std::lock_guard lock(mu_);
    if (tx_owner_ != owner || owner == nullptr || closed_) return;
  }
  (void)Run(Context::Background(), "ROLLBACK", owner);  // the owner has gone; nothing it wrote was committed
}

Result<void> DuckProc::Start() {
  std::string program = LookPath(bin_);
  if (program.empty()) return Failf("start DuckDB: {} is not an executable program", bin_);
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return Failf("pipe: {}", std::strerror(errno));
  Fd in_read(in[0]);
  auto in_write = std::make_shared<Fd>(in[1]);
  if (::pipe2(out, O_CLOEXEC) != 0) return Failf("pipe: {}", std::strerror(errno));
  Fd out_read(out[0]), out_write(out[1]);
  if (::pipe2(err, O_CLOEXEC) != 0) return Failf("pipe: {}", std::strerror(errno));
  Fd err_read(err[0]), err_write(err[1]);

  Command command{program, {"-no-init", "-no-agent", "-csv", "-header", "-nullvalue", null_}, std::nullopt};
  if (!path_.empty()) {
    // Absolute, so that a file name beginning with "-" cannot read as an option.
    std::error_code ec;
    auto absolute = std::filesystem::absolute(path_, ec);
    command.args.push_back(ec ? path_ : absolute.lexically_normal().string());
  }
  auto pid = Spawn(command, SpawnOptions{.stdin_fd = in_read.fd, .stdout_fd = out_write.fd, .stderr_fd = err_write.fd});
  if (!pid) return Fail(pid.error().Wrap("start DuckDB"));
  // The child's ends are the child's alone: our copies would keep its output from ending.
  for (Fd* end : {&in_read, &out_write, &err_write}) {
    ::close(std::exchange(end->fd, -1));
  }

  if (out_) out_->Shut();
  if (errs_) errs_->Shut();
  out_ = std::make_shared<duckLines>(4096);
  errs_ = std::make_shared<duckLines>(256);
  std::thread([fd = std::exchange(out_read.fd, -1), lines = out_] { ReadLines(fd, lines); }).detach();
  std::thread([fd = std::exchange(err_read.fd, -1), lines = errs_] { ReadLines(fd, lines); }).detach();
  std::thread([p = *pid] { WaitChild(p); }).detach();
  {
    std::lock_guard lock(mu_);
    pid_ = *pid;
  }
  stdin_ = in_write;
  started_ = true;
  total_ = 0;
  generation_++;
  if (!WriteAll(stdin_->fd, ".changes on\n")) return Fail("start DuckDB: the program closed its input");
  BRUME_CHECK(Exec(Context::Background(), "SELECT 1"));
  return {};
}

Result<DuckResult> DuckProc::Exec(const Context& ctx, std::string_view sql) {
  if (unfinished_) BRUME_CHECK(Drain(ctx));
  seq_++;
  std::string id = fmt::format("{}_{}", nonce_, seq_);
  Markers markers{"BRUME_BEGIN_" + id, "BRUME_END_" + id, "BRUME_SYNC_" + id};
  std::string input = fmt::format(".print {}\n{}\n;\n.print {}\n.output /dev/stderr\n.print {}\n.output\n",
                                  markers.begin, sql, markers.end, markers.sync);
  std::thread([fd = stdin_, out = out_, input = std::move(input)] {
    if (!WriteAll(fd->fd, input)) out->Break();
  }).detach();

  CancelHook hook = ctx.OnCancel([out = out_, errs = errs_] {
    out->Wake();
    errs->Wake();
  });
  bool end_seen = false;
  return Collect(ctx, sql, markers, &end_seen);
}

Result<DuckResult> DuckProc::Collect(const Context& ctx, std::string_view sql, const Markers& markers, bool* end_seen) {
  std::vector<std::string> captured;
  bool capturing = false;
  std::string line;
  while (!*end_seen) {
    switch (out_->Pop(ctx, std::nullopt, &line)) {
      case Got::kDone: return Cancelled(ctx, sql, markers, false);
      case Got::kEnded:
      case Got::kBroken:
      case Got::kTimeout: return Fail(Died());
      case Got::kLine:
        if (line == markers.begin) {
          capturing = true;
        } else if (line == markers.end) {
          *end_seen = true;
        } else if (capturing) {
          captured.push_back(std::move(line));
        }
    }
  }
  std::vector<std::string> errors;
  for (bool synced = false; !synced;) {
    switch (errs_->Pop(ctx, std::nullopt, &line)) {
      case Got::kDone: return Cancelled(ctx, sql, markers, true);
      case Got::kLine:
        if (line == markers.sync) {
          synced = true;
        } else {
          errors.push_back(std::move(line));
        }
        break;
      default: return Fail(Died());
    }
  }
  if (std::string message(scan::Trim(Join(errors))); !message.empty()) return Fail(message);

  DuckResult result;
  static const RE2 changes(R"(^changes:\s+\d+\s+total_changes:\s+(\d+)$)");
  int64_t reported = 0;
  if (!captured.empty() && RE2::FullMatch(captured.back(), changes, &reported)) {
    captured.pop_back();
    result.affected = std::max<int64_t>(reported - total_, 0);
    total_ = reported;
  }
  if (captured.empty()) return result;
  if (FirstKeyword(sql, "duckdb") == "EXPLAIN") {
    result.columns = {"explain"};
    result.rows.push_back(Row{Join(captured)});
    return result;
  }
  std::istringstream in(Join(captured));
  CSVReader reader(in);
  std::vector<std::string> fields;
  auto first = reader.Read(fields);
  if (!first) return Fail(first.error().Wrap("read DuckDB output"));
  if (!*first) return result;
  result.columns = fields;
  for (;;) {
    auto more = reader.Read(fields);
    if (!more) return Fail(more.error().Wrap("read DuckDB output"));
    if (!*more) break;
    Row row(result.columns.size());
    for (size_t i = 0; i < row.size() && i < fields.size(); i++) {
      if (fields[i] != null_) row[i] = std::move(fields[i]);
    }
    result.rows.push_back(std::move(row));
  }
  return result;
}

// The caller gave up on a running statement. The program is asked to stop it (SIGINT, its
// own interrupt) and given a moment; it is ended only when it does not stop. A count on an
// in-memory database is neither interrupted nor ended: it runs to its end while the next
// statement waits, since ending the program would lose every table.
Result<DuckResult> DuckProc::Cancelled(const Context& ctx, std::string_view sql, const Markers& markers,
                                       bool end_seen) {
  Error err = ctx.Err().error();
  Error restarted = err.WithMessage(err.Message() + ": DuckDB was restarted to stop it, so in-memory tables were lost");
  const bool spare = InMemory() && IsCount(sql);
  if (spare) {
    unfinished_ = Unfinished{markers, end_seen};
    return Fail(err);
  }
  {
    std::lock_guard lock(mu_);
    if (pid_ > 0) ::kill(pid_, SIGINT);
  }
  unfinished_ = Unfinished{markers, end_seen};
  auto [grace, stop] = WithTimeout(Context::Background(), kInterruptGrace);
  auto drained = Drain(grace);
  stop();
  if (drained) return Fail(err);
  if (!grace.Done()) return Fail(InMemory() ? restarted : err);  // the program ended (died() ran)
  Kill();
  return Fail(InMemory() ? restarted : err);
}

// Reads the rest of an unfinished statement's output.
Result<void> DuckProc::Drain(const Context& ctx) {
  CancelHook hook = ctx.OnCancel([out = out_, errs = errs_] {
    out->Wake();
    errs->Wake();
  });
  std::string line;
  while (!unfinished_->end_seen) {
    Got got = out_->Pop(ctx, std::nullopt, &line);
    if (got == Got::kDone) return Fail(ctx.Err().error());
    if (got != Got::kLine) return Fail(Died());
    if (line == unfinished_->markers.end) unfinished_->end_seen = true;
  }
  for (;;) {
    Got got = errs_->Pop(ctx, std::nullopt, &line);
    if (got == Got::kDone) return Fail(ctx.Err().error());
    if (got != Got::kLine) return Fail(Died());
    if (line == unfinished_->markers.sync) break;
  }
  unfinished_.reset();
  return {};
}

Error DuckProc::Died() {
  Kill();
  std::vector<std::string> lines;
  auto until = Clock::now() + std::chrono::seconds(1);
  std::string line;
  while (errs_ && errs_->Pop(Context::Background(), until, &line) == Got::kLine) lines.push_back(line);
  std::string message(scan::Trim(Join(lines)));
  if (message.empty()) message = "DuckDB stopped unexpectedly";
  if (InMemory() && seq_ > 1) message += "; the in-memory database was lost";
  return Error(message);
}

void DuckProc::Kill() {
  std::lock_guard lock(mu_);
  if (pid_ > 0) ::kill(pid_, SIGKILL);
  pid_ = -1;
  stdin_.reset();
  started_ = false;
  unfinished_.reset();
}

void DuckProc::Close() {
  {
    std::unique_lock lock(mu_);
    if (closed_) return;
    closed_ = true;
    turn_.notify_all();
    // A statement still running gets a moment; then its program is ended under it.
    if (!turn_.wait_for(lock, std::chrono::seconds(3), [this] { return !busy_; }) && pid_ > 0) {
      ::kill(pid_, SIGKILL);
    }
    turn_.wait(lock, [this] { return !busy_; });
    busy_ = true;
  }
  if (started_) {
    WriteAll(stdin_->fd, ".quit\n");
    stdin_.reset();
    std::string line;
    auto until = Clock::now() + std::chrono::seconds(3);
    Got got;
    while ((got = out_->Pop(Context::Background(), until, &line)) == Got::kLine) {
    }
    if (got == Got::kTimeout) Kill();
    started_ = false;
    std::lock_guard lock(mu_);
    pid_ = -1;
  }
  ReleaseTurn();
}

}  // namespace brume::db
