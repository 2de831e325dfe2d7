// The PostgreSQL driver.
#pragma once

#include <string>
#include <string_view>

#include "engines/driver.h"

namespace brume::engines {

// Fits PostgreSQL into the common engine interface, so callers can handle it without knowing its
// programs or SQL. The class declares no fields; paths, port and login arrive with each call as a
// Spec or Credentials. Command methods return something to run, or an error when a program is
// missing, while the database methods need a server that already accepts connections. A new data
// folder therefore goes through InitCommand, ServerCommand and a successful Ping before Bootstrap
// adds the database.
class Postgres : public EngineDriver {
 public:
  Result<void> Bootstrap(const Context& ctx, const Credentials& creds) const override;
  int DefaultPort() const override { return 5432; }
  std::string DefaultUser() const override { return "postgres"; }
  std::vector<Installation> Discover() const override;
  std::vector<Download> Downloads() const override;
  Result<Command> DumpCommand(const Spec& spec, const std::string& database, const std::string& file) const override;
  Result<Command> InitCommand(const Spec& spec) const override;
  bool IsInitialized(const std::string& data_dir) const override;
  std::string Kind() const override { return "postgres"; }
  std::string Label() const override { return "PostgreSQL"; }
  // Laravel's own name for its PostgreSQL connection, which is why it differs from Kind.
  std::string LaravelConnection() const override { return "pgsql"; }
  Result<std::vector<std::string>> ListDatabases(const Context& ctx, const Credentials& creds) const override;
  std::string PIDFile(const Spec& spec) const override;
  Result<void> Ping(const Context& ctx, const Credentials& creds) const override;
  std::string ProcessName() const override { return "postgres"; }
  Result<void> ResetDatabase(const Context& ctx, const Credentials& creds, const std::string& name) const override;
  Result<Command> RestoreCommand(const Spec& spec, const std::string& database) const override;
  Result<Command> ServerCommand(const Spec& spec) const override;
  int StopSignal() const override;
  std::string Refusal() const override;

  // The newest pg_dump or psql found here or elsewhere on the machine.
  Result<std::string> PgTool(std::string_view tool, const std::string& bin_dir) const;
};

// The part before the first ".".
std::string PgMajor(std::string_view version);
// "name" with inner double quotes doubled and NUL characters removed.
std::string PgQuoteIdent(std::string_view name);

}  // namespace brume::engines
