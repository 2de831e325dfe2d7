// The Redis driver, whose snapshots are copies of the server's whole RDB file.
#pragma once

#include <string>
#include <string_view>

#include "engines/driver.h"

namespace brume::engines {

class Redis : public EngineDriver, public WholeServerSnapshotter {
 public:
  Result<void> Bootstrap(const Context& ctx, const Credentials& creds) const override { return {}; }
  int DefaultPort() const override { return 6379; }
  std::string DefaultUser() const override { return ""; }
  std::vector<Installation> Discover() const override;
  std::vector<Download> Downloads() const override { return {}; }
  Result<Command> DumpCommand(const Spec& spec, const std::string& database, const std::string& file) const override;
  // Creates the data folder itself and returns a command with an empty path: nothing to run.
  Result<Command> InitCommand(const Spec& spec) const override;
  bool IsInitialized(const std::string& data_dir) const override;
  std::string Kind() const override { return "redis"; }
  std::string Label() const override { return "Redis"; }
  std::string LaravelConnection() const override { return "redis"; }
  Result<std::vector<std::string>> ListDatabases(const Context& ctx, const Credentials& creds) const override;
  std::string PIDFile(const Spec& spec) const override;
  Result<void> Ping(const Context& ctx, const Credentials& creds) const override;
  std::string ProcessName() const override { return "redis-server"; }
  Result<void> ResetDatabase(const Context& ctx, const Credentials& creds, const std::string& name) const override;
  Result<Command> RestoreCommand(const Spec& spec, const std::string& database) const override;
  // Writes redis.conf into the data folder on every call.
  Result<Command> ServerCommand(const Spec& spec) const override;
  int StopSignal() const override;
  std::string InstallAdvice() const override;
  const WholeServerSnapshotter* AsWholeServerSnapshotter() const override { return this; }

  Result<void> DumpWhole(const Context& ctx, const Spec& spec, const Credentials& creds,
                         const std::string& file) const override;
  // Replaces dump.rdb only once the copy is complete and on disk; on failure the data
  // folder stays as it was.
  Result<void> RestoreWhole(const Context& ctx, const Spec& spec, const std::string& file) const override;
  std::string SnapshotExt() const override { return ".rdb"; }
};

std::string RedisMajor(std::string_view version);
// The nine lines of the generated configuration.
std::string RedisConfig(const Spec& spec);
// Copies source to target (created with mode 0600); a failed copy removes the target.
Result<void> CopyFile(const std::string& source, const std::string& target);

}  // namespace brume::engines
