// Confirmations of the writes that have no row preview: a restore runs a whole file and a
// new database runs CREATE DATABASE. On "confirm" and "locked" connections they run only
// with the id of a confirmation that showed the user the connection, its level and what
// will run; on "locked" the approval follows.
#include <fmt/format.h>

#include "auth/authenticator.h"
#include "base/encoding.h"
#include "db/dialect.h"

#include "db/session_manager.h"
#include "services/client_service.h"
#include "services/connection_service.h"
#include "services/registry.h"
#include "shell/bridge.h"

namespace brume::services {

namespace {

// The text starts with a fixed marker, ahead of the readable part that names the level.
Error NeedsConfirmationErr(std::string_view level) {
  return Error(fmt::format("brume:needs-confirmation This connection is {}: confirm what will run first", level));
}

}  // namespace

namespace {

// Held weakly, so a pending confirmation does not keep its page alive.
std::weak_ptr<const void> PageOf(const Context& ctx) { return std::shared_ptr<const void>(shell::CallingPage(ctx)); }

// Compares ownership and not addresses: it still works once the page is gone, and a later page at
// the same address does not match. Two empty references count as the same page.
bool SamePage(const std::weak_ptr<const void>& a, const std::weak_ptr<const void>& b) {
  return !a.owner_before(b) && !b.owner_before(a);
}

}  // namespace

// Fills in what the user is shown and stores, under a new id, what the later call has to repeat.
// CheckConfirmation compares the two.
WriteConfirmation ClientService::NewConfirmation(const Context& ctx, std::string_view key, std::string_view database,
                                                 const db::Session& session, std::string action, std::string subject,
                                                 std::optional<FileSeal> seal) {
  TargetInfo t = Target(ctx, key, session);
  WriteConfirmation out;
  out.connName = t.name;
  out.env = t.env;
  out.protection = t.level;
  const bool can_prompt = auth_ != nullptr && auth_->Available();
  // On "locked" exactly one of these two flags is set; on other levels both stay false.
  out.requiresAuth = t.level == "locked" && can_prompt;
  out.authFallback = t.level == "locked" && !can_prompt;
  out.action = action;
  out.confirmId = NewPreviewID();
  const auto now = Clock::now();
  std::lock_guard lock(pending_mu_);
  // Expired entries are swept out here, so ids that nobody came back for do not pile up.
  for (auto it = confirms_.begin(); it != confirms_.end();) {
    it = now - it->second.created > kPreviewLifetime ? confirms_.erase(it) : std::next(it);
  }
  // action is moved away here, which is why out.action took its copy earlier.
  confirms_[out.confirmId] = PendingConfirm{
      std::string(key), std::string(database), std::move(action), std::move(subject), now, std::move(seal),
      PageOf(ctx)};
  return out;
}

// Levels other than "confirm" and "locked" pass without a look at the id. "confirm" needs a
// matching entry, and "locked" needs the approval on top of it.
Result<void> ClientService::CheckConfirmation(const Context& ctx, const TargetInfo& t, std::string_view key,
                                              std::string_view database, std::string_view action,
                                              std::string_view subject, const std::string& confirm_id,
                                              std::string_view reason, std::string_view typed, const FileSeal* seal) {
  if (t.level != "confirm" && t.level != "locked") return {};
  std::optional<PendingConfirm> found;
  {
    std::lock_guard lock(pending_mu_);
    auto it = confirms_.find(confirm_id);
    if (it != confirms_.end()) {
      // Taken out under the lock, so two calls with the same id cannot both find it. A mismatch
      // below uses the id up as well.
      found = std::move(it->second);
      confirms_.erase(it);
    }
  }
  // The age is checked again because the sweep runs only when a new confirmation is made.
  if (!found || Clock::now() - found->created > kPreviewLifetime || found->key != key || found->database != database ||
      found->action != action || found->subject != subject || !SamePage(found->page, PageOf(ctx))) {
    return Fail(NeedsConfirmationErr(t.level));
  }
  if (seal != nullptr && found->seal != *seal) {
    return Fail("the file changed after it was shown for confirmation; nothing was restored");
  }
  if (t.level != "locked") return {};
  auto approved = ApproveLocked(ctx, auth_, reason, t.name, typed);
  // A failed approval puts the entry back with its first creation time, so the same id can be
  // tried again until it expires.
  if (!approved) {
    std::lock_guard lock(pending_mu_);
    confirms_.emplace(confirm_id, std::move(*found));
  }
  return approved;
}

// Creates nothing. The name is trimmed just as CreateDatabase does it, so " shop " here and "shop"
// there are the same subject.
Result<WriteConfirmation> ClientService::PrepareCreateDatabase(const Context& ctx, const std::string& key,
                                                               const std::string& name) {
  std::string trimmed(TrimSpace(name));
  if (trimmed.empty()) return Fail("database name is required");
  auto found = BRUME_TRY(sessions_->Client(ctx, key, ""));
  const std::string kind = found.conn->Kind();
  if (kind == "sqlite" || kind == "duckdb") {
    return Fail("SQLite and DuckDB databases are files — create a new connection instead");
  }
  // The empty database must equal the one CreateDatabase passes to the check.
  WriteConfirmation out = NewConfirmation(ctx, key, "", *found.session, "create-database", trimmed);
  out.statement = "CREATE DATABASE " + db::QuoteIdentForKind(kind, trimmed);
  return out;
}

BRUME_BOUND_METHODS(client_confirm) {
  shell::Bind(bridge, "ClientService", "PrepareCreateDatabase", s.client, &ClientService::PrepareCreateDatabase);
  shell::Bind(bridge, "ClientService", "PrepareRestore", s.client, &ClientService::PrepareRestore);
}

}  // namespace brume::services
