// The contract behind which everything engine-specific lives.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "engines/manager.h"
#include "proc/process.h"
#include "store/store.h"

namespace brume::engines {

// What a driver builds commands from: the stored instance plus its data folder and log file.
struct Spec : store::Instance {
  std::string dataDir;
  std::string log_file;
};

// One usable server build found on this machine.
struct Installation {
  std::string engine;
  std::string version;
  std::string major;
  std::string binDir;
  std::string source;  // "brume", "homebrew", "postgres.app" or "system"
};
BRUME_JSON(Installation, engine, version, major, binDir, source)

// One downloadable build. A build is installed only once its archive matches sha256 (pinned
// here) or the digest in the publisher's checksum file at checksumUrl (HTTPS only).
struct Download {
  std::string engine;
  std::string version;
  std::string label;
  std::string url;
  std::string format;  // "tar.gz", "zip" or "zonky-jar"
  int sizeMb = 0;
  std::string sha256;
  std::string checksumUrl;
  // Why the build cannot be downloaded (nothing to verify it against); empty when it can.
  std::string unavailable;
};
BRUME_JSON(Download, engine, version, label, url, format, sizeMb, sha256, checksumUrl, unavailable)

// Why a build cannot be verified, hence not downloaded: neither a pinned digest nor a
// checksum file over HTTPS. Empty when it can be.
std::string UnverifiableReason(const Download& record);

// Snapshots made in-process by the driver.
class NativeSnapshotter {
 public:
  virtual ~NativeSnapshotter() = default;
  virtual Result<void> Dump(const Context& ctx, const Credentials& creds, const std::string& database,
                            const std::string& file) const = 0;
  virtual Result<void> Restore(const Context& ctx, const Credentials& creds, const std::string& database,
                               const std::string& file) const = 0;
  virtual std::string SnapshotExt() const = 0;
};

// Snapshots that copy the whole server's data file.
class WholeServerSnapshotter {
 public:
  virtual ~WholeServerSnapshotter() = default;
  virtual Result<void> DumpWhole(const Context& ctx, const Spec& spec, const Credentials& creds,
                                 const std::string& file) const = 0;
  // Called while the server is stopped.
  virtual Result<void> RestoreWhole(const Context& ctx, const Spec& spec, const std::string& file) const = 0;
  virtual std::string SnapshotExt() const = 0;
};

// Drivers are stateless and safe to use from several tasks at once.
// "<label> refuses to run as root: …" when the effective user is root, else empty: the servers
// that refuse root are refused before anything is made for them.
std::string RootRefusal(std::string_view label, unsigned euid);

class EngineDriver {
 public:
  virtual ~EngineDriver() = default;

  // One-time set-up after the first successful ping; must succeed again when already done.
  virtual Result<void> Bootstrap(const Context& ctx, const Credentials& creds) const = 0;
  virtual int DefaultPort() const = 0;
  virtual std::string DefaultUser() const = 0;
  // Installed builds, newest first.
  virtual std::vector<Installation> Discover() const = 0;
  virtual std::vector<Download> Downloads() const = 0;
  virtual Result<Command> DumpCommand(const Spec& spec, const std::string& database, const std::string& file) const = 0;
  virtual Result<Command> InitCommand(const Spec& spec) const = 0;
  virtual bool IsInitialized(const std::string& data_dir) const = 0;
  virtual std::string Kind() const = 0;
  virtual std::string Label() const = 0;
  virtual std::string LaravelConnection() const = 0;
  virtual Result<std::vector<std::string>> ListDatabases(const Context& ctx, const Credentials& creds) const = 0;
  virtual std::string PIDFile(const Spec& spec) const = 0;
  virtual Result<void> Ping(const Context& ctx, const Credentials& creds) const = 0;
  virtual std::string ProcessName() const = 0;
  virtual Result<void> ResetDatabase(const Context& ctx, const Credentials& creds, const std::string& name) const = 0;
  // Reads the SQL on standard input.
  virtual Result<Command> RestoreCommand(const Spec& spec, const std::string& database) const = 0;
  // Stays in the foreground.
  virtual Result<Command> ServerCommand(const Spec& spec) const = 0;
  virtual int StopSignal() const = 0;
  // How to install the engine when it has no downloads; empty otherwise.
  virtual std::string InstallAdvice() const { return ""; }
  // Why this process cannot run the server at all, in one sentence; empty when it can.
  virtual std::string Refusal() const { return ""; }

  // Optional snapshot capabilities, asked in this order.
  virtual const WholeServerSnapshotter* AsWholeServerSnapshotter() const { return nullptr; }
  virtual const NativeSnapshotter* AsNativeSnapshotter() const { return nullptr; }
};

// Our environment without the PostgreSQL, MySQL and MariaDB client variables.
std::vector<std::string> CleanEnv();
// Puts folder in front of every PATH entry (or adds one); an empty folder changes nothing.
std::vector<std::string> PrependPath(std::vector<std::string> env, const std::string& folder);

}  // namespace brume::engines
