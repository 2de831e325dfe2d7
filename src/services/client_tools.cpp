// Database tools of ClientService: object lists, server processes, accounts and roles.
#include <fmt/format.h>

#include "db/session_manager.h"
#include "services/client_service.h"
#include "services/connection_service.h"
#include "services/registry.h"
#include "tools/objects.h"
#include "tools/processes.h"
#include "tools/users.h"

namespace brume::services {

// Each call first resolves a session key to a live connection through sessions_, then hands that
// connection to a db function, and a failed lookup ends the call with its error. Object and
// account calls look up a client for the given database, while the process calls use the session's
// connection without naming one. Ending a process is the one action here that may need approval
// first. The Build calls only return SQL text; they do not run it.
Result<std::vector<db::DBObject>> ClientService::ListDatabaseObjects(const Context& ctx, const std::string& key,
                                                                     const std::string& database) {
  auto found = BRUME_TRY(sessions_->Client(ctx, key, database));
  return db::ListDatabaseObjects(ctx, *found.conn);
}

// Takes no database from the caller, so the lookup passes an empty name and relies on the key.
Result<std::vector<db::ProcessInfo>> ClientService::ListProcesses(const Context& ctx, const std::string& key) {
  auto found = BRUME_TRY(sessions_->Conn(ctx, key, ""));
  return db::ListProcesses(ctx, *found.conn);
}

// Resolves the connection before asking for approval, so the user is not prompted for a session
// that cannot be reached. The terminate flag selects both the wording of the prompt and what the
// db call does.
Result<void> ClientService::KillProcess(const Context& ctx, const std::string& key, const std::string& id,
                                        bool terminate) {
  auto found = BRUME_TRY(sessions_->Conn(ctx, key, ""));
  // Needs the session found above; the result supplies the protection level and the name shown in
  // the prompt.
  TargetInfo t = Target(ctx, key, *found.session);
  // Other levels go straight to the kill. For id 42 on a locked target named shop, the prompt
  // reads "terminate connection #42 on locked shop", or "cancel query #42 on locked shop" when
  // terminate is false. A refusal returns here, before anything is sent.
  if (t.level == "locked") {
    BRUME_TRY(
        Approve(ctx, auth_,
                fmt::format("{} #{} on locked {}", terminate ? "terminate connection" : "cancel query", id, t.name)));
  }
  return db::KillProcess(ctx, *found.conn, id, terminate);
}

Result<std::vector<db::DBUser>> ClientService::ListDBUsers(const Context& ctx, const std::string& key,
                                                           const std::string& database) {
  auto found = BRUME_TRY(sessions_->Client(ctx, key, database));
  return db::ListUsers(ctx, *found.conn);
}

// An account is identified by name and host together, so both are passed on.
Result<db::DBUserDetail> ClientService::GetDBUserDetail(const Context& ctx, const std::string& key,
                                                        const std::string& database, const std::string& name,
                                                        const std::string& host) {
  auto found = BRUME_TRY(sessions_->Client(ctx, key, database));
  return db::GetUserDetail(ctx, *found.conn, name, host);
}

// The connection serves only to tell the database kind, which the builder takes alongside the
// request. The call still fails when no connection can be had.
Result<std::string> ClientService::BuildCreateUserSQL(const Context& ctx, const std::string& key,
                                                      const std::string& database,
                                                      const db::UserCreateRequest& request) {
  auto found = BRUME_TRY(sessions_->Client(ctx, key, database));
  return db::BuildCreateUserSQL(found.conn->Kind(), request);
}

Result<std::string> ClientService::BuildUpdateUserSQL(const Context& ctx, const std::string& key,
                                                      const std::string& database,
                                                      const db::UserUpdateRequest& request) {
  auto found = BRUME_TRY(sessions_->Client(ctx, key, database));
  // The builder takes the account's present state as well as the request, so it is read from the
  // server each time. If that read fails, no SQL is returned.
  auto current = BRUME_TRY(db::GetUserDetail(ctx, *found.conn, request.name, request.host));
  return db::BuildUpdateUserSQL(found.conn->Kind(), current, request);
}

// Unlike the update, this does not read the account first, so the text is built without checking
// here that the account exists.
Result<std::string> ClientService::BuildDropUserSQL(const Context& ctx, const std::string& key,
                                                    const std::string& database, const std::string& name,
                                                    const std::string& host) {
  auto found = BRUME_TRY(sessions_->Client(ctx, key, database));
  return db::BuildDropUserSQL(found.conn->Kind(), name, host);
}

// The strings are the names that callers use, separate from the member pointers; renaming a method
// in C++ does not rename its binding.
BRUME_BOUND_METHODS(client_tools) {
  shell::Bind(bridge, "ClientService", "ListDatabaseObjects", s.client, &ClientService::ListDatabaseObjects);
  shell::Bind(bridge, "ClientService", "ListProcesses", s.client, &ClientService::ListProcesses);
  shell::Bind(bridge, "ClientService", "KillProcess", s.client, &ClientService::KillProcess);
  shell::Bind(bridge, "ClientService", "ListDBUsers", s.client, &ClientService::ListDBUsers);
  shell::Bind(bridge, "ClientService", "GetDBUserDetail", s.client, &ClientService::GetDBUserDetail);
  shell::Bind(bridge, "ClientService", "BuildCreateUserSQL", s.client, &ClientService::BuildCreateUserSQL);
  shell::Bind(bridge, "ClientService", "BuildUpdateUserSQL", s.client, &ClientService::BuildUpdateUserSQL);
  shell::Bind(bridge, "ClientService", "BuildDropUserSQL", s.client, &ClientService::BuildDropUserSQL);
}

}  // namespace brume::services
