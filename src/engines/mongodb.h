// The MongoDB driver: mongod as a one-member replica set "rs0", and document snapshots that
// the program writes and reads itself over a client connection.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engines/driver.h"

namespace brume::engines {

class MongoDB : public EngineDriver, public NativeSnapshotter {
 public:
  // Initiates the replica set (an initiated one is accepted) and waits until the node is primary.
  Result<void> Bootstrap(const Context& ctx, const Credentials& creds) const override;
  int DefaultPort() const override { return 27017; }
  std::string DefaultUser() const override { return ""; }
  std::vector<Installation> Discover() const override;
  std::vector<Download> Downloads() const override;
  Result<Command> DumpCommand(const Spec& spec, const std::string& database, const std::string& file) const override;
  Result<Command> InitCommand(const Spec& spec) const override;
  bool IsInitialized(const std::string& data_dir) const override;
  std::string Kind() const override { return "mongodb"; }
  std::string Label() const override { return "MongoDB"; }
  std::string LaravelConnection() const override { return "mongodb"; }
  Result<std::vector<std::string>> ListDatabases(const Context& ctx, const Credentials& creds) const override;
  std::string PIDFile(const Spec& spec) const override;
  Result<void> Ping(const Context& ctx, const Credentials& creds) const override;
  std::string ProcessName() const override { return "mongod"; }
  Result<void> ResetDatabase(const Context& ctx, const Credentials& creds, const std::string& name) const override;
  Result<Command> RestoreCommand(const Spec& spec, const std::string& database) const override;
  Result<Command> ServerCommand(const Spec& spec) const override;
  int StopSignal() const override;
  const NativeSnapshotter* AsNativeSnapshotter() const override { return this; }

  // Every collection (time-series ones included) with its indexes and documents, then every
  // view, as gzip-compressed lines of canonical Extended JSON.
  Result<void> Dump(const Context& ctx, const Credentials& creds, const std::string& database,
                    const std::string& file) const override;
  // Into an emptied database; what was created before a failure stays.
  Result<void> Restore(const Context& ctx, const Credentials& creds, const std::string& database,
                       const std::string& file) const override;
  std::string SnapshotExt() const override { return ".mongo.jsonl.gz"; }
};

// MongoDB's Linux builds for the system /etc/os-release describes (its text given): they are made
// per distribution, so a system without its own build is offered none rather than another's.
std::vector<Download> MongoLinuxDownloads(std::string_view os_release);

// "8.2.12" gives "8.2"; fewer parts give the version whole.
std::string MongoMajor(std::string_view version);

}  // namespace brume::engines
