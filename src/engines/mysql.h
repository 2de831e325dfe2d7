// The MySQL and MariaDB drivers. MariaDB shares everything that talks to a running server.
#pragma once

#include <string>
#include <string_view>

#include "engines/driver.h"

namespace brume::engines {

// Presents two related database servers to the rest of the program through the EngineDriver
// interface. The inline methods are fixed facts about each engine; the others look at the machine,
// talk to a live server with the given Credentials, or hand back a Command for the caller to run.
// Neither class declares a field and every method is const, so what a call needs comes in through
// its arguments. Being virtual, the methods let MariaDB replace just the parts where its programs
// or names differ.
class MySQL : public EngineDriver {
 public:
  Result<void> Bootstrap(const Context& ctx, const Credentials& creds) const override;
  int DefaultPort() const override { return 3306; }
  std::string DefaultUser() const override { return "root"; }
  std::vector<Installation> Discover() const override;
  std::vector<Download> Downloads() const override;
  Result<Command> DumpCommand(const Spec& spec, const std::string& database, const std::string& file) const override;
  Result<Command> InitCommand(const Spec& spec) const override;
  bool IsInitialized(const std::string& data_dir) const override;
  std::string Kind() const override { return "mysql"; }
  std::string Label() const override { return "MySQL"; }
  std::string LaravelConnection() const override { return "mysql"; }
  Result<std::vector<std::string>> ListDatabases(const Context& ctx, const Credentials& creds) const override;
  std::string PIDFile(const Spec& spec) const override;
  Result<void> Ping(const Context& ctx, const Credentials& creds) const override;
  std::string ProcessName() const override { return "mysqld"; }
  Result<void> ResetDatabase(const Context& ctx, const Credentials& creds, const std::string& name) const override;
  Result<Command> RestoreCommand(const Spec& spec, const std::string& database) const override;
  Result<Command> ServerCommand(const Spec& spec) const override;
  int StopSignal() const override;
  std::string Refusal() const override;

  // Not part of the driver interface. It returns a Result because the search for a tool can fail.
  Result<std::string> MySQLTool(std::string_view tool, const std::string& bin_dir) const;
};

// Inherits port 3306, user root, the PID file path, the stop signal and the refusal text from
// MySQL, so a change to any of those reaches both engines.
class MariaDB : public MySQL {
 public:
  std::vector<Installation> Discover() const override;
  // Without this override MariaDB would inherit MySQL's download list and offer the wrong server.
  std::vector<Download> Downloads() const override { return {}; }
  Result<Command> DumpCommand(const Spec& spec, const std::string& database, const std::string& file) const override;
  Result<Command> InitCommand(const Spec& spec) const override;
  bool IsInitialized(const std::string& data_dir) const override;
  std::string Kind() const override { return "mariadb"; }
  std::string Label() const override { return "MariaDB"; }
  // Differs from MySQL's value, so callers must ask the driver and not assume one name for both.
  std::string LaravelConnection() const override { return "mariadb"; }
  std::string ProcessName() const override { return "mariadbd"; }
  Result<Command> RestoreCommand(const Spec& spec, const std::string& database) const override;
  Result<Command> ServerCommand(const Spec& spec) const override;
  std::string InstallAdvice() const override;

  // The first installer program of the build; empty when there is none.
  std::string FindMariaInstallDB(const std::string& bin_dir) const;
  Result<std::string> MariaDBTool(std::string_view tool, std::string_view older, const std::string& bin_dir) const;
};

// The first two dot-separated parts ("8.4.13" gives "8.4").
std::string MySQLMajor(std::string_view version);
// `name` with inner backticks doubled.
std::string MySQLQuoteIdent(std::string_view name);
// The server's Unix socket: /tmp/brume-<kind>-<id>.sock.
std::string MySQLSocketPath(std::string_view kind, std::string_view id);

}  // namespace brume::engines
