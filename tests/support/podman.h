// A real container engine for the container-discovery suites: podman's Docker-compatible
// API service on a socket in a temporary folder, with its own storage, run-time folders and
// images imported from local root filesystems (no registry is reachable here).
//
// Usage:
//   BRUME_NEED_PODMAN();
//   auto& engine = PodmanEngine::Shared();
//   auto id = engine.Run({"--name", "pg", "-p", "127.0.0.1:15432:5432", "localhost/postgres:16",
//                         "/bin/sleep", "600"});
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "support/servers.h"

namespace brume::testing {

// The error of Start when podman cannot run containers on this machine at all.
inline const Sentinel kPodmanCannotRun{"podman cannot run here"};

// True when the run requires a working container engine (BRUME_REQUIRE_PODMAN=1, which
// scripts/test sets after scripts/setup installed podman).
bool PodmanRequired();

// In a test or its SetUp: skips the test when podman cannot run containers here, and fails
// it instead when the run requires podman.
#define BRUME_NEED_PODMAN()                                                                             \
  if (auto brume_podman_why = ::brume::testing::PodmanEngine::Unusable()) {                             \
    if (::brume::testing::PodmanRequired()) FAIL() << "podman is required here: " << *brume_podman_why; \
    GTEST_SKIP() << *brume_podman_why;                                                                  \
  }

class PodmanEngine {
 public:
  // Why podman cannot run containers on this machine at all (no program, its service does not
  // start, or a container does not run), or nothing when it can. Starts the shared engine.
  static std::optional<std::string> Unusable();
  // An engine of its own, with the busybox image imported as "localhost/busybox"; fails with
  // kPodmanCannotRun when podman cannot run here.
  static Result<std::unique_ptr<PodmanEngine>> Start();
  // One engine per test program, stopped at exit; a failure to start throws.
  static PodmanEngine& Shared();
  ~PodmanEngine();

  // The API socket's path.
  const std::string& Socket() const { return socket_; }
  const std::filesystem::path& Dir() const { return dir_->Path(); }

  // Runs podman with this engine's configuration; its output, or a failure with it.
  Result<std::string> Podman(const std::vector<std::string>& args) const;
  // "podman run -d --network bridge" with these arguments; the full container id.
  Result<std::string> Run(const std::vector<std::string>& args) const;
  // An image from a folder holding a root filesystem.
  Result<void> ImportImage(const std::string& name, const std::filesystem::path& rootfs) const;
  // An image holding busybox-static (sh, sleep and the rest as links), for containers that
  // only need to stay up.
  Result<void> ImportBusyboxImage(const std::string& name) const;
  // An image holding this machine's redis-server and the libraries it loads.
  Result<void> ImportRedisImage(const std::string& name) const;
  void Stop();

 private:
  PodmanEngine() = default;
  std::vector<std::string> Argv(const std::vector<std::string>& args) const;

  std::unique_ptr<TempDir> dir_;
  std::string socket_;
  ServerProcess service_;
};

}  // namespace brume::testing
