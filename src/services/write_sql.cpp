/*
 * Decides whether a SQL write can run in one transaction with its row changes captured or must run
 * plainly, then previews, applies or reverts it accordingly. PlainReason makes that choice from
 * the parsed script and from catalogue queries: an empty answer leads to db::CaptureWrite, any
 * other makes a preview only describe the statements through PlainStatements. A captured preview
 * really runs the write and rolls it back; applying it runs it again and commits only if the new
 * capture matches the previewed one. SqlRevert does the same through RevertPlan and keeps its
 * latest SQL under a mutex for Text.
 */
#include "services/write_sql.h"

#include <algorithm>

#include "base/encoding.h"
#include "db/capture/revert.h"
#include "db/session_manager.h"
#include "sqltext/classify.h"
#include "sqltext/sqltext.h"

namespace brume::services {

namespace {

// Where a table's changes survive a rollback, or it cannot be told, the write must not be
// run for a preview.
std::string TransactionReason(const Context& ctx, db::Client& client, std::string_view schema, std::string_view table) {
  auto transactional = client.Transactional(ctx, schema, table);
  if (!transactional) return "Couldn't tell whether the table's storage engine supports transactions";
  return *transactional ? "" : db::kReasonNoTransactions;
}

// The first cell of a catalogue query's first row ("" when there is none).
Result<std::string> CatalogueValue(const Context& ctx, db::Client& client, const std::string& sql) {
  // Errors can arrive in two places, the call itself and the error field of a result, and both
  // become a failure here. A NULL cell reads as "", like a missing row.
  auto results = BRUME_TRY(client.Execute(ctx, sql, 1));
  if (results.empty()) return Fail("no result");
  if (!results.front().error.empty()) return Fail(results.front().error);
  if (results.front().rows.empty() || results.front().rows.front().empty()) return std::string();
  return results.front().rows.front().front().value_or("");
}

// MySQL family: a trigger on a written table, or a stored routine the script calls, may
// write to a table without transactions, whose change a preview's rollback leaves behind.
// Where the database holds such tables, the write is not run for a preview.
std::string LeftoverReason(const Context& ctx, db::Client& client, const std::vector<std::string>& statements,
                           const std::vector<std::pair<std::string, std::string>>& targets, const db::SqlMode& mode) {
  // Works in two steps: first find a suspect, meaning an unproven call or a trigger, and only then
  // ask whether the schemas hold a table without transactions. Without a suspect the second query
  // is never sent.
  const db::Dialect d = db::DialectOf(client);
  // An empty schema means the table was named without one, so the server's current database is
  // used in its place.
  auto schema_of = [&d](const std::string& schema) {
    return schema.empty() ? std::string("DATABASE()") : d.Literal(schema);
  };
  std::string reason;
  for (const auto& statement : statements) {
    std::string call = db::UnprovenCall(statement, mode);
    if (!call.empty()) {
      reason = db::CallLabel(call) +
               " may write to tables without transactions, whose changes a preview couldn't take "
               "back";
      break;
    }
  }
  // Stops at the first reason found, and does not start when a call already gave one. A grid
  // change set comes with no statements, so for it the triggers alone decide.
  for (size_t i = 0; reason.empty() && i < targets.size(); i++) {
    auto triggers = CatalogueValue(
        ctx, client,
        "SELECT COUNT(*) FROM information_schema.TRIGGERS WHERE EVENT_OBJECT_SCHEMA = " + schema_of(targets[i].first) +
            " AND EVENT_OBJECT_TABLE = " + d.Literal(targets[i].second));
    if (!triggers) return "Couldn't tell whether the table has triggers: " + triggers.error().Message();
    // Values arrive as text, so the count is compared with "0". An empty answer differs from "0"
    // and therefore falls on the cautious side, here and in the last check below.
    if (*triggers != "0") {
      reason =
          "The table's triggers may write to tables without transactions, whose changes a preview couldn't "
          "take back";
    }
  }
  if (reason.empty()) return "";
  // The current database is always searched, besides the schemas named by the targets. Targets
  // with the schemas "" and "shop" give DATABASE() followed by the literal for shop.
  std::string schemas = "DATABASE()";
  for (const auto& target : targets) {
    if (!target.first.empty()) schemas += ", " + d.Literal(target.first);
  }
  // The LEFT JOIN keeps tables whose engine has no row in ENGINES, and COALESCE turns their
  // missing value into "NO", so an unknown engine counts as one without transactions. Views are
  // left out by the BASE TABLE condition.
  auto untransacted = CatalogueValue(
      ctx, client,
      "SELECT COUNT(*) FROM information_schema.TABLES t LEFT JOIN information_schema.ENGINES e ON e.ENGINE = "
      "t.ENGINE WHERE t.TABLE_SCHEMA IN (" +
          schemas +
          ") AND t.TABLE_TYPE = 'BASE TABLE' AND "
          "COALESCE(e.TRANSACTIONS, 'NO') <> 'YES'");
  if (!untransacted) return "Couldn't tell whether the database holds tables without transactions";
  return *untransacted == "0" ? "" : reason;
}

// Two statements A and B become "A;\nB;". An empty list still gives ";", which is why RevertPlan
// checks for texts before calling this.
std::string JoinStatements(const std::vector<std::string>& statements) {
  std::string out;
  for (size_t i = 0; i < statements.size(); i++) {
    if (i > 0) out += ";\n";
    out += statements[i];
  }
  return out + ";";
}

db::Client* SqlClientOf(db::Conn& conn) { return dynamic_cast<db::Client*>(&conn); }

}  // namespace

// The SQL mode is read first because splitting and classifying depend on it; if it cannot be read,
// that is itself a reason. The bare word "plain" is a marker that PlainStatements replaces with a
// full sentence.
std::string PlainReason(const Context& ctx, db::Client& client, std::string_view script, const db::ChangeSet* changes) {
  auto mode = client.TextMode(ctx);
  if (!mode) return "Couldn't read the session's SQL mode: " + mode.error().Message();
  if (db::NeedsPlainRun(script, changes, *mode)) return "plain";
  std::vector<std::string> statements;
  std::vector<std::pair<std::string, std::string>> targets;
  // A change set names its one table, so nothing has to be parsed to find the target.
  if (changes != nullptr) {
    std::string reason = TransactionReason(ctx, client, changes->schema, changes->table);
    if (!reason.empty()) return reason;
    targets.emplace_back(changes->schema, changes->table);
  } else {
    statements = db::SplitStatements(script, *mode);
    for (const auto& statement : statements) {
      // Skipped only for the checks in this loop. Read-only statements stay in the list given to
      // LeftoverReason, which looks for unproven calls in them too.
      if (db::IsReadOnly(statement, *mode)) continue;
      // Run for a preview, such a call would leave its effect behind.
      if (std::string call = db::OutsideTransactionCall(statement, *mode); !call.empty()) {
        return db::CallLabel(call) + " acts outside the transaction, so the statement can't be previewed or undone";
      }
      // Where dblink or postgres_fdw is installed, a function of the user's own may write
      // through another session as well.
      if (mode->catalog && mode->catalog->remote_sessions) {
        if (std::string reached = db::UnprovenLabel(db::Tokenize(statement, *mode), *mode); !reached.empty()) {
          return reached + " may act outside the transaction, so the statement can't be previewed or undone";
        }
      }
      // Only a recognised write yields a table whose engine can be looked up; others add no
      // target.
      db::RecognizedWrite write = db::RecognizeWrite(statement, *mode);
      if (!write.ok) continue;
      std::string reason = TransactionReason(ctx, client, write.schema, write.table);
      if (!reason.empty()) return reason;
      targets.emplace_back(write.schema, write.table);
    }
  }
  // Has to follow the loop, since it needs the complete list of targets.
  if (db::IsMySQLFamily(client.Kind())) return LeftoverReason(ctx, client, statements, targets, *mode);
  return "";
}

// Only describes the statements and runs none of them. It cannot report an error, so it falls back
// instead: to the default mode of the engine when the session's cannot be read, and to an empty
// list when the change set cannot be built.
std::vector<db::StatementChange> PlainStatements(const Context& ctx, db::Client& client, std::string_view script,
                                                 const db::ChangeSet* changes, std::string_view reason) {
  const db::SqlMode mode = client.TextMode(ctx).value_or(db::SqlMode(client.Kind()));
  std::vector<std::string> statements;
  if (changes != nullptr) {
    statements = client.BuildChanges(*changes).value_or(std::vector<std::string>{});
  } else {
    for (auto& statement : db::SplitStatements(script, mode)) {
      if (!db::IsReadOnly(statement, mode)) statements.push_back(std::move(statement));
    }
  }
  std::vector<db::StatementChange> out;
  for (auto& statement : statements) {
    db::RecognizedWrite write = db::RecognizeWrite(statement, mode);
    db::StatementChange change;
    // SqlWrite::Apply relies on this value to tell a plain preview from one that captured rows.
    change.op = "other";
    change.schema = write.schema;
    change.table = write.table;
    // The recogniser's own reason is about this very statement, so it wins over the caller's,
    // which is about the whole write. An empty reason or the "plain" marker then becomes the
    // general sentence.
    if (!write.ok && !write.reason.empty()) {
      change.reason = write.reason;
    } else {
      change.reason = std::string(reason);
    }
    if (change.reason.empty() || change.reason == "plain") change.reason = "This statement ran without row capture";
    change.sql = std::move(statement);
    out.push_back(std::move(change));
  }
  return out;
}

std::string RequestSQL(db::Client& client, std::string_view script, const db::ChangeSet* changes) {
  if (changes == nullptr) return std::string(TrimSpace(script));
  return JoinStatements(client.BuildChanges(*changes).value_or(std::vector<std::string>{}));
}

Result<void> Capture(const Context& ctx, db::Client& client, std::string_view script, const db::ChangeSet* changes,
                     bool commit, db::Capture& out) {
  auto tx = BRUME_TRY(client.BeginWrite(ctx));
  auto captured = db::CaptureWrite(ctx, client, *tx, script, changes, kWriteRowLimit, out);
  // With commit false even a successful capture goes on to the rollback, which is how a preview
  // gets real rows without keeping the change. A failed commit is returned as the result.
  if (captured && commit) return tx->Commit(ctx);
  (void)tx->Rollback(ctx.WithoutCancel());  // nothing was committed; the capture's result is what counts
  return captured;
}

// ---- SqlWrite ----

std::string SqlWrite::Text(db::Conn& conn) {
  db::Client* client = SqlClientOf(conn);
  if (client == nullptr) return request_.sql;
  return RequestSQL(*client, request_.sql, Changes());
}

Result<OpPreview> SqlWrite::Preview(const Context& ctx, db::Conn& conn) {
  db::Client* client = SqlClientOf(conn);
  if (client == nullptr) return Fail(db::kErrWrongKind);
  std::string reason = PlainReason(ctx, *client, request_.sql, Changes());
  // Returns before anything of the script has run: the statements are listed with their reason,
  // and the plain flag is set.
  if (!reason.empty()) return OpPreview{PlainStatements(ctx, *client, request_.sql, Changes(), reason), true, {}};
  db::Capture out;
  BRUME_CHECK(Capture(ctx, *client, request_.sql, Changes(), false, out));
  return OpPreview{std::move(out.statements), false, {}};
}

Result<void> SqlWrite::Apply(const Context& ctx, db::Conn& conn, const std::vector<db::StatementChange>* previewed,
                             db::Capture& out) {
  db::Client* client = SqlClientOf(conn);
  if (client == nullptr) return Fail(db::kErrWrongKind);
  // Worked out again rather than taken from the preview, because the tables, triggers or SQL mode
  // may have changed since then.
  std::string reason = PlainReason(ctx, *client, request_.sql, Changes());
  // A grid change set always runs through the capture, even on a table without
  // transactions: its statements are bound to one row each and checked one by one.
  if (reason.empty() || Changes() != nullptr) {
    auto tx = BRUME_TRY(client->BeginWrite(ctx));
    auto captured = db::CaptureWrite(ctx, *client, *tx, request_.sql, Changes(), kWriteRowLimit, out);
    if (!captured) {
      (void)tx->Rollback(ctx.WithoutCancel());  // nothing was committed; the error returned is the one to tell
      return captured;
    }
    // Must come before the commit, while the transaction can still be rolled back. The same
    // request ran both times, so a difference means it would now do something other than what was
    // previewed.
    if (previewed != nullptr && !SameCapture(*previewed, out.statements)) {
      (void)tx->Rollback(ctx.WithoutCancel());  // nothing was committed; the error returned is the one to tell
      return Fail(StaleErr());
    }
    return tx->Commit(ctx);
  }

  // A preview that captured rows can no longer be compared once the write runs plainly
  // (the table's engine changed, or its transactional check failed now).
  if (previewed != nullptr &&
      std::any_of(previewed->begin(), previewed->end(), [](const db::StatementChange& s) { return s.op != "other"; })) {
    return Fail(StaleErr());
  }
  auto results = client->Execute(ctx, request_.sql, kWriteRowLimit);
  // The change set is passed as null because a write that has one took the branch above. Only
  // scripts get this far.
  std::vector<db::StatementChange> statements = PlainStatements(ctx, *client, request_.sql, nullptr, reason);
  bool failed = !results;
  if (results) {
    for (const auto& result : *results) {
      if (!result.error.empty()) {
        failed = true;
        break;
      }
    }
  }
  // Results are matched to statements by their SQL text. If an UPDATE ran and the DELETE after it
  // failed, only the UPDATE has a result without an error, so it alone is kept.
  if (failed && results && !results->empty()) {
    // Only what ran without an error has taken effect.
    std::vector<db::StatementChange> kept;
    for (auto& statement : statements) {
      for (const auto& result : *results) {
        if (result.error.empty() && result.statement == statement.sql) {
          kept.push_back(std::move(statement));
          break;
        }
      }
    }
    statements = std::move(kept);
  }
  out.statements = std::move(statements);
  out.results = results ? std::move(*results) : std::vector<db::QueryResult>{};
  out.plain = true;
  out.partial = false;
  // Only a failed call fails Apply. An error of a single statement stays in out.results, and
  // ApplyNow passes the capture to RunError along with the status to take account of both.
  if (!results) return Fail(results.error());
  return {};
}

// ---- SqlRevert ----

Result<void> RevertPlan(const Context& ctx, db::Client& client, db::WriteTx& tx,
                        const std::vector<db::StatementChange>& statements, RevertPlanned& out) {
  // Conflicts are looked for in the transaction that would do the revert, before anything is
  // changed. Finding some is still a success, with no statements and no text, so the caller has to
  // look at out.conflicts.
  out.conflicts = BRUME_TRY(db::CheckRevert(ctx, client, tx, statements));
  if (!out.conflicts.empty()) return {};
  auto change_sets = BRUME_TRY(db::RevertChangeSets(statements));
  std::vector<std::string> texts;
  // The change sets run one after another in the same transaction, so each sees the effects of
  // those before it. The first failure returns at once and leaves the rollback to the caller.
  for (const auto& changes : change_sets) {
    db::Capture captured;
    auto res = db::CaptureRevert(ctx, client, tx, changes, kWriteRowLimit, captured);
    if (!res) return res;
    for (auto& statement : captured.statements) {
      texts.push_back(statement.sql);
      out.statements.push_back(std::move(statement));
    }
    for (auto& result : captured.results) out.results.push_back(std::move(result));
  }
  if (!texts.empty()) out.text = JoinStatements(texts);
  return {};
}

// Shared by Preview and Apply, which differ in commit. It opens the transaction that RevertPlan
// works in and ends it itself, so RevertPlan neither commits nor rolls back.
Result<void> SqlRevert::Plan(const Context& ctx, db::Conn& conn, bool commit,
                             const std::vector<db::StatementChange>* previewed, RevertPlanned& out) {
  db::Client* client = SqlClientOf(conn);
  if (client == nullptr) return Fail(db::kErrWrongKind);
  auto tx = BRUME_TRY(client->BeginWrite(ctx));
  auto planned = RevertPlan(ctx, *client, *tx, statements_, out);
  // The text is set only at the end of a successful RevertPlan. After conflicts or an error it is
  // empty, and sql_ keeps the text of an earlier plan.
  if (!out.text.empty()) {
    std::lock_guard lock(mu_);
    sql_ = out.text;
  }
  // The rollback must still reach the server when the caller has cancelled, so it does not use the
  // caller's context.
  const Context rollback_ctx = ctx.WithoutCancel();
  if (!planned) {
    (void)tx->Rollback(rollback_ctx);  // nothing was committed; the error returned is the one to tell
    return planned;
  }
  if (!commit) {
    (void)tx->Rollback(rollback_ctx);  // a preview: its transaction ends uncommitted either way
    return {};
  }
  // A null previewed means there is nothing to compare, and only conflicts can stop the commit.
  // Preview reports conflicts as data, whereas here they end in the same stale error as a changed
  // capture.
  if (out.conflicts.empty() && (previewed == nullptr || SameCapture(*previewed, out.statements))) {
    return tx->Commit(ctx);
  }
  (void)tx->Rollback(rollback_ctx);  // nothing was committed; the error returned is the one to tell
  return Fail(StaleErr());
}

Result<OpPreview> SqlRevert::Preview(const Context& ctx, db::Conn& conn) {
  RevertPlanned planned;
  BRUME_CHECK(Plan(ctx, conn, false, nullptr, planned));
  // Conflicts and statements are never both filled, since RevertPlan returns on conflicts before
  // it runs anything.
  return OpPreview{std::move(planned.statements), false, std::move(planned.conflicts)};
}

Result<void> SqlRevert::Apply(const Context& ctx, db::Conn& conn, const std::vector<db::StatementChange>* previewed,
                              db::Capture& out) {
  RevertPlanned planned;
  // The result is held back until out is filled, so a failed revert still hands over what it had
  // captured. With plain and partial both false, ApplyNow records no statements for such a
  // failure.
  auto res = Plan(ctx, conn, true, previewed, planned);
  out.statements = std::move(planned.statements);
  out.results = std::move(planned.results);
  out.plain = false;
  out.partial = false;
  return res;
}

std::string SqlRevert::Text(db::Conn&) {
  std::lock_guard lock(mu_);
  return sql_;
}

}  // namespace brume::services
