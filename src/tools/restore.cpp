#include "tools/restore.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include <fmt/format.h>

#include "db/dialect.h"
#include "sqltext/sqltext.h"
#include "sqltext/sqltext_scan.h"

namespace brume::db {
namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kReadBuffer = 65536;
constexpr auto kProgressEvery = std::chrono::milliseconds(120);

// Every byte from 0x80 up is a letter of a tag or name, as the server's scanner reads it.
bool IsTagStart(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80; }
bool IsTagChar(int c) { return IsTagStart(c) || (c >= '0' && c <= '9'); }
bool IsIdentChar(char c) { return IsTagChar(static_cast<unsigned char>(c)) || c == '$'; }

// Whether text (a statement read up to a ";") is a CREATE TRIGGER (or PROCEDURE, FUNCTION,
// EVENT) whose BEGIN ... END body is still open, as SQLite writes triggers without a
// delimiter change. Only statements starting with CREATE are looked at.
bool InOpenBody(std::string_view text, std::string_view kind) {
  size_t i = 0;
  while (i < text.size()) {
    if (scan::IsSpace(static_cast<unsigned char>(text[i]))) {
      i++;
    } else if (text.substr(i, 2) == "--") {
      size_t eol = text.find('\n', i);
      i = eol == std::string_view::npos ? text.size() : eol + 1;
    } else if (text.substr(i, 2) == "/*") {
      size_t end = text.find("*/", i + 2);
      i = end == std::string_view::npos ? text.size() : end + 2;
    } else {
      break;
    }
  }
  if (!scan::EqualFold(text.substr(i, 6), "create")) return false;
  const SqlMode mode(kind);
  const std::string stripped = StripCommentsAndStrings(text, mode);
  // The routine's body opens at its first BEGIN word.
  for (size_t at = 0; (at = scan::ToUpper(stripped).find("BEGIN", at)) != std::string::npos; at += 5) {
    const bool word_start = at == 0 || !scan::IsWordChar(static_cast<unsigned char>(stripped[at - 1]));
    const bool word_end = at + 5 >= stripped.size() || !scan::IsWordChar(static_cast<unsigned char>(stripped[at + 5]));
    if (!word_start || !word_end) continue;
    if (!IsCompoundBlockStart(std::string_view(stripped).substr(0, at + 5), mode)) return false;
    return !CompoundBlockClosed(stripped, mode);
  }
  return false;
}

class Scanner {
 public:
  Scanner(ByteSource& in, std::string_view kind, const StatementFn& fn)
      : in_(in), kind_(kind), mysql_(IsMySQLFamily(kind)), pg_(kind == "postgres"), fn_(fn), buf_(kReadBuffer) {}

  Result<void> Run() {
    for (;;) {
      int b = BRUME_TRY(Get());
      if (b < 0) break;
      BRUME_CHECK(Handle(b));
    }
    return Emit();
  }

 private:
  // The next byte, -1 at the end of input; bytes pushed back come first.
  Result<int> Get() {
    if (!back_.empty()) {
      int b = static_cast<unsigned char>(back_.back());
      back_.pop_back();
      consumed_++;
      return b;
    }
    if (pos_ == len_) {
      if (eof_) return -1;
      size_t n = BRUME_TRY(in_.Read(buf_.data(), buf_.size()));
      if (n == 0) {
        eof_ = true;
        return -1;
      }
      len_ = n;
      pos_ = 0;
    }
    consumed_++;
    return static_cast<unsigned char>(buf_[pos_++]);
  }
  void Unget(int b) {
    if (b < 0) return;
    back_.push_back(static_cast<char>(b));
    consumed_--;
  }

  Result<void> Emit() {
    std::string text(scan::Trim(stmt_));
    stmt_.clear();
    if (text.empty() || OnlyComments(text, kind_)) return {};
    return fn_(std::move(text), consumed_);
  }

  // Gathers the rest of a line comment; the line-start flag says whether it ended a line.
  Result<void> LineComment() {
    for (;;) {
      int c = BRUME_TRY(Get());
      if (c < 0) return {};
      stmt_ += static_cast<char>(c);
      if (c == '\n') {
        line_start_ = true;
        return {};
      }
    }
  }

  Result<void> Handle(int b) {
    if (mysql_ && line_start_ && (b == 'd' || b == 'D') && scan::Trim(stmt_).empty()) {
      std::string line(1, static_cast<char>(b));
      for (;;) {
        int c = BRUME_TRY(Get());
        if (c < 0) break;
        line += static_cast<char>(c);
        if (c == '\n') break;
      }
      std::string_view trimmed = scan::Trim(line);
      if (trimmed.size() > 10 && scan::ToLower(trimmed.substr(0, 10)) == "delimiter ") {
        delim_ = std::string(scan::Trim(trimmed.substr(10)));
        stmt_.clear();
        line_start_ = true;
        return {};
      }
      // Not a command: the line is read again as ordinary text.
      for (size_t i = line.size(); i-- > 1;) Unget(static_cast<unsigned char>(line[i]));
    }
    if (b == '\n') {
      line_start_ = true;
    } else if (b != ' ' && b != '\t' && b != '\r') {
      line_start_ = false;
    }
    if (b == '\'' || b == '"' || b == '`') {
      stmt_ += static_cast<char>(b);
      for (;;) {
        int c = BRUME_TRY(Get());
        if (c < 0) return {};
        stmt_ += static_cast<char>(c);
        if (mysql_ && b != '`' && c == '\\') {
          int e = BRUME_TRY(Get());
          if (e < 0) return {};
          stmt_ += static_cast<char>(e);
          continue;
        }
        if (c == b) {
          int n = BRUME_TRY(Get());
          if (n == b) {
            stmt_ += static_cast<char>(n);
            continue;
          }
          Unget(n);
          return {};
        }
      }
    }
    if (b == '#' && mysql_) {
      stmt_ += '#';
      line_start_ = false;
      return LineComment();
    }
    if (b == '-') {
      int n = BRUME_TRY(Get());
      if (n == '-') {
        stmt_ += "--";
        line_start_ = false;
        return LineComment();
      }
      Unget(n);
    } else if (b == '/') {
      int n = BRUME_TRY(Get());
      if (n == '*') {
        stmt_ += "/*";
        int prev = 0;
        for (;;) {
          int c = BRUME_TRY(Get());
          if (c < 0) return {};
          stmt_ += static_cast<char>(c);
          if (prev == '*' && c == '/') return {};
          prev = c;
        }
      }
      Unget(n);
    } else if (b == '$' && pg_ && (stmt_.empty() || !IsIdentChar(stmt_.back()))) {
      // A dollar sign inside a name (a$b) or a parameter ($1) opens no body; the byte that
      // ends a failed tag is read again so that a delimiter there still counts.
      stmt_ += '$';
      std::string tag;
      for (;;) {
        int c = BRUME_TRY(Get());
        if (c < 0) return {};
        if (c == '$') {
          stmt_ += '$';
          break;
        }
        if ((tag.empty() ? IsTagStart(c) : IsTagChar(c)) && tag.size() < 63) {
          tag += static_cast<char>(c);
          stmt_ += static_cast<char>(c);
          continue;
        }
        Unget(c);
        return {};
      }
      const std::string close = "$" + tag + "$";
      const size_t body = stmt_.size();
      for (;;) {
        int c = BRUME_TRY(Get());
        if (c < 0) return {};
        stmt_ += static_cast<char>(c);
        if (stmt_.size() - body >= close.size() && stmt_.ends_with(close)) return {};
      }
    }
    stmt_ += static_cast<char>(b);
    if (stmt_.ends_with(delim_)) {
      if (delim_ == ";" && scan::IsCompoundKind(kind_) &&
          InOpenBody(std::string_view(stmt_).substr(0, stmt_.size() - 1), kind_)) {
        return {};
      }
      stmt_.resize(stmt_.size() - delim_.size());
      return Emit();
    }
    return {};
  }

  ByteSource& in_;
  std::string kind_;
  bool mysql_;
  bool pg_;
  const StatementFn& fn_;
  std::vector<char> buf_;
  size_t pos_ = 0;
  size_t len_ = 0;
  bool eof_ = false;
  std::string back_;  // pushed-back bytes, the next one last
  int64_t consumed_ = 0;
  std::string stmt_;
  std::string delim_ = ";";
  bool line_start_ = true;
};

// Counts the bytes its source hands out.
class CountingSource final : public ByteSource {
 public:
  explicit CountingSource(ByteSource& in) : in_(in) {}
  Result<size_t> Read(char* buf, size_t n) override {
    size_t got = BRUME_TRY(in_.Read(buf, n));
    count_ += static_cast<int64_t>(got);
    return got;
  }
  int64_t Count() const { return count_; }

 private:
  ByteSource& in_;
  int64_t count_ = 0;
};

}  // namespace

Result<void> ScanSQLStatements(ByteSource& in, std::string_view kind, const StatementFn& fn) {
  return Scanner(in, kind, fn).Run();
}

RestoreOutcome RestoreSQL(const Context& ctx, Client& client, ByteSource& source, int64_t total_bytes,
                          const RestoreOptions& options, const std::function<void(const RestoreProgress&)>& progress) {
  const auto start = Clock::now();
  RestoreOutcome out;
  RestoreResult& r = out.result;
  r.filePath = options.filePath;
  auto finish = [&](Result<void> status) {
    r.durationMs =
        static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    out.status = std::move(status);
    return std::move(out);
  };
  const std::string kind = client.Kind();
  CountingSource in(source);

  // Every statement runs on one connection, so that what the script sets (SET, PRAGMA,
  // its own BEGIN and COMMIT) holds for the statements after it.
  std::unique_ptr<ScriptSession> session;
  if (auto* sessions = dynamic_cast<ScriptSessions*>(&client)) {
    auto opened = sessions->OpenScript(ctx);
    if (!opened) return finish(Fail("open connection: " + opened.error().Message()));
    session = std::move(*opened);
  }
  auto run = [&](const Context& c, std::string_view sql) -> Result<void> {
    if (session) {
      QueryResult res = session->Run(c, sql, 1);
      if (!res.error.empty()) return Fail(res.error);
      return {};
    }
    auto results = BRUME_TRY(client.Execute(c, sql, 1));
    if (!results.empty() && !results.front().error.empty()) return Fail(results.front().error);
    return {};
  };

  bool in_tx = false;
  const bool sqlite = kind == "sqlite";
  auto last = Clock::now();
  int64_t position = 0;
  Result<void> failure;
  auto scanned = ScanSQLStatements(in, kind, [&](const std::string& statement, int64_t consumed) -> Result<void> {
    BRUME_CHECK(ctx.Err());
    r.bytesRead = consumed;
    position++;
    // SQLite ignores foreign-key and similar pragmas inside a transaction: the ones that
    // lead the script run before BEGIN.
    if (options.wrapTransaction && !in_tx && !(sqlite && FirstKeyword(statement, kind) == "PRAGMA")) {
      if (auto begun = run(ctx, "BEGIN"); !begun) {
        failure = Fail("begin transaction: " + begun.error().Message());
        return failure;
      }
      in_tx = true;
    }
    if (auto ran = run(ctx, statement); !ran) {
      if (ctx.Done()) return Fail(ctx.Err().error());
      r.errors++;
      if (r.firstError.empty()) r.firstError = ran.error().Message();
      if (!options.continueOnError || options.wrapTransaction) {
        std::string state = options.wrapTransaction
                                ? "the transaction was rolled back; nothing was restored"
                                : fmt::format("the {} statements before it stay applied", r.statements);
        failure = Fail(fmt::format("statement #{} failed: {} ({})", position, ran.error().Message(), state));
        return failure;
      }
    } else {
      r.statements++;
    }
    if (progress && Clock::now() - last >= kProgressEvery) {
      last = Clock::now();
      progress(RestoreProgress{r.bytesRead, total_bytes, r.statements, r.errors});
    }
    return {};
  });
  if (!scanned) {
    if (in_tx) (void)run(Context::Background(), "ROLLBACK");  // the scan's failure is the one to tell
    if (ctx.Done()) return finish(Fail(ctx.Err().error()));
    return finish(Fail(scanned.error()));
  }
  if (in_tx) {
    if (auto committed = run(ctx, "COMMIT"); !committed) {
      (void)run(Context::Background(), "ROLLBACK");  // the commit's failure is the one to tell
      return finish(Fail("commit restore: " + committed.error().Message()));
    }
  }
  // Trailing blanks and comments after the last statement were read too.
  r.bytesRead = std::max({r.bytesRead, in.Count(), total_bytes});
  if (progress) progress(RestoreProgress{r.bytesRead, total_bytes, r.statements, r.errors});
  return finish({});
}

}  // namespace brume::db
