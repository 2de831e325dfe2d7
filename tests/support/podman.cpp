/*
 * Runs a private podman service on a unix socket, with images built from programs of this machine,
 * so that no registry is needed. PodmanEngine::Start writes the configuration, starts the service,
 * waits for its socket, imports a busybox image and runs one container as a trial. Podman commands
 * get their configuration and storage through Argv. Unusable and Shared work on one engine per
 * process, held in Holder together with a failed start: Unusable reports only failures marked
 * kPodmanCannotRun, while Shared throws on any failure.
 */
#include "support/podman.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "support/internal.h"

namespace brume::testing {
namespace fs = std::filesystem;

namespace {

const fs::path kPodman = "/usr/bin/podman";
const fs::path kBusybox = "/bin/busybox";
const fs::path kRedisProgram = "/usr/bin/redis-server";
constexpr std::chrono::milliseconds kCommandLimit{120000};

bool SocketAnswers(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // sun_path holds about a hundred bytes. snprintf cuts a longer path rather than write past the
  // end, so the engine's folder must have a short one.
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

// Everything podman keeps lives in the engine's folder, so parallel suites never share state.
std::string ContainersConf(const fs::path& dir) {
  // cgroupfs lets podman manage cgroups without systemd. {0} stands for the same folder each time.
  return fmt::format(
      "[containers]\n"
      "default_ulimits = []\n"
      "[engine]\n"
      "runtime = \"runc\"\n"
      "cgroup_manager = \"cgroupfs\"\n"
      "events_logger = \"file\"\n"
      "events_logfile_path = \"{0}/events.log\"\n"
      "tmp_dir = \"{0}/tmp\"\n"
      "static_dir = \"{0}/static\"\n"
      "volume_path = \"{0}/volumes\"\n",
      dir.string());
}

std::string StorageConf(const fs::path& dir) {
  // vfs keeps each layer as a full copy, which takes more space but needs no overlay support from
  // the kernel.
  return fmt::format("[storage]\ndriver = \"vfs\"\nrunroot = \"{0}/run\"\ngraphroot = \"{0}/root\"\n", dir.string());
}

// The shared libraries a program loads, as ldd lists them.
Result<std::vector<fs::path>> Libraries(const fs::path& program) {
  std::string out = BRUME_TRY(RunProgram({"/usr/bin/ldd", program.string()}, false, kCommandLimit, ""));
  std::vector<fs::path> libs;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    // A line such as "libc.so.6 => /lib/libc.so.6 (...)" yields "/lib/libc.so.6", from the first
    // slash to the next space. A line without a slash, like that of linux-vdso, names no file and
    // is skipped.
    auto slash = line.find('/');
    if (slash == std::string::npos) continue;
    auto end = line.find(' ', slash);
    libs.emplace_back(line.substr(slash, end == std::string::npos ? std::string::npos : end - slash));
  }
  return libs;
}

Result<void> CopyInto(const fs::path& root, const fs::path& file) {
  // relative_path drops the leading slash. Without that, joining an absolute path would discard
  // root, and the copy would aim at the machine's own file.
  fs::path target = root / file.relative_path();
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  // Links are resolved for the source only: the image gets the file's content under the name the
  // loader asks for.
  fs::copy_file(fs::canonical(file, ec), target, fs::copy_options::overwrite_existing, ec);
  if (ec) return Failf("copy {} into the image: {}", file.string(), ec.message());
  fs::permissions(target, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  return {};
}

}  // namespace

namespace {

// The shared engine, started on first use; a start that failed is remembered.
struct SharedEngine {
  std::mutex mu;
  std::unique_ptr<PodmanEngine> engine;
  std::optional<Error> failure;
};

SharedEngine& Holder() {
  static SharedEngine holder;
  return holder;
}

std::unexpected<Error> CannotRun(std::string message) {
  return std::unexpected<Error>(Error("podman cannot run here: " + std::move(message), &kPodmanCannotRun));
}

}  // namespace

bool PodmanRequired() {
  const char* required = std::getenv("BRUME_REQUIRE_PODMAN");
  // Just the value "1" counts; unset, empty or "true" mean no.
  return required != nullptr && std::string_view(required) == "1";
}

std::optional<std::string> PodmanEngine::Unusable() {
  SharedEngine& h = Holder();
  std::lock_guard lock(h.mu);
  // The first caller starts the engine while holding the lock, so others wait for the outcome
  // instead of starting a second one.
  if (!h.engine && !h.failure) {
    auto started = Start();
    if (started) {
      h.engine = std::move(*started);
    } else {
      h.failure = started.error();
    }
  }
  // A failure of another kind is not reported here, so a test that goes on to Shared fails with it
  // rather than being skipped.
  if (h.failure && h.failure->Is(kPodmanCannotRun)) return h.failure->Message();
  return std::nullopt;
}

PodmanEngine& PodmanEngine::Shared() {
  // Must come before the lock below, since Unusable takes the same mutex. It also ensures that
  // either the engine or the failure is set, which the next lines rely on.
  if (auto why = Unusable()) throw std::runtime_error(*why);
  SharedEngine& h = Holder();
  std::lock_guard lock(h.mu);
  if (!h.engine) throw std::runtime_error(h.failure->Message());
  return *h.engine;
}

Result<std::unique_ptr<PodmanEngine>> PodmanEngine::Start() {
  if (access(kPodman.c_str(), X_OK) != 0) {
    return CannotRun(kPodman.string() + " is missing (scripts/setup installs it from scripts/packages.apt)");
  }
  BRUME_CHECK(RequireProgram(kBusybox, "busybox-static"));
  std::unique_ptr<PodmanEngine> engine(new PodmanEngine());
  // Set before the steps that can fail: on an early return the destructor calls Stop, which does
  // its work only while dir_ is set.
  engine->dir_ = std::make_unique<TempDir>("brume-podman");
  const fs::path& dir = engine->dir_->Path();
  for (const char* sub : {"tmp", "static", "volumes", "run", "root"}) fs::create_directories(dir / sub);
  BRUME_CHECK(WriteFile(dir / "containers.conf", ContainersConf(dir)));
  BRUME_CHECK(WriteFile(dir / "storage.conf", StorageConf(dir)));
  engine->socket_ = (dir / "podman.sock").string();

  // --time=0 keeps the service from ending itself when no request comes for a while.
  std::vector<std::string> argv = engine->Argv({"system", "service", "--time=0", "unix://" + engine->socket_});
  BRUME_CHECK(engine->service_.Spawn(argv, dir / "service.log", false));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!SocketAnswers(engine->socket_)) {
    // A service that has died ends the wait at once instead of after the full 20 seconds.
    if (!engine->service_.Running() || std::chrono::steady_clock::now() > deadline) {
      return CannotRun(fmt::format("podman system service did not start ({}); log:\n{}",
                                   engine->service_.ExitDescription(), ReadTail(dir / "service.log")));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (auto image = engine->ImportBusyboxImage("localhost/busybox:latest"); !image)
    return CannotRun(image.error().Message());
  // A machine that cannot run a container at all (no cgroups, no network namespaces) is told
  // apart from a fault of ours here.
  if (auto probe =
          engine->Podman({"run", "--rm", "--network", "bridge", "localhost/busybox:latest", "/bin/sh", "-c", "true"});
      !probe) {
    return CannotRun("a container does not run: " + probe.error().Message());
  }
  return engine;
}

PodmanEngine::~PodmanEngine() { Stop(); }

void PodmanEngine::Stop() {
  // dir_ also tells whether there is anything to stop. It is reset at the end, so the destructor
  // does nothing after an explicit Stop.
  if (!dir_) return;
  // Containers outlive the service (conmon keeps them): remove them first.
  (void)Podman({"rm", "--all", "--force", "--time", "0"});
  service_.Stop(SIGTERM, std::chrono::milliseconds(3000));
  // Comes last, because the rm command above reads its configuration from this folder and the
  // service uses it until it ends.
  dir_.reset();
}

std::vector<std::string> PodmanEngine::Argv(const std::vector<std::string>& args) const {
  const fs::path& dir = dir_->Path();
  // env sets the variables for the child alone and leaves the environment of the test program as
  // it is.
  std::vector<std::string> argv = {"/usr/bin/env", "CONTAINERS_CONF=" + (dir / "containers.conf").string(),
                                   "CONTAINERS_STORAGE_CONF=" + (dir / "storage.conf").string(), kPodman.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

Result<std::string> PodmanEngine::Podman(const std::vector<std::string>& args) const {
  return RunProgram(Argv(args), false, kCommandLimit, dir_->Path().string());
}

Result<std::string> PodmanEngine::Run(const std::vector<std::string>& args) const {
  std::vector<std::string> all = {"run", "-d", "--network", "bridge"};
  all.insert(all.end(), args.begin(), args.end());
  std::string out = BRUME_TRY(Podman(all));
  // The id is the last line (pull messages never come: the images are local).
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  // From "note\n3f2a\n" the loop strips the last newline, and what follows the remaining one,
  // "3f2a", is returned. A single line is returned whole.
  auto nl = out.rfind('\n');
  return nl == std::string::npos ? out : out.substr(nl + 1);
}

Result<void> PodmanEngine::ImportImage(const std::string& name, const fs::path& rootfs) const {
  // Placed beside rootfs, not in it, so the archive does not take in itself: busybox-rootfs
  // becomes busybox-rootfs.tar.
  fs::path tar = dir_->Path() / (rootfs.filename().string() + ".tar");
  BRUME_TRY(RunProgram({"/usr/bin/tar", "-C", rootfs.string(), "-cf", tar.string(), "."}, false, kCommandLimit, ""));
  BRUME_TRY(Podman({"import", tar.string(), name}));
  fs::remove(tar);
  return {};
}

Result<void> PodmanEngine::ImportBusyboxImage(const std::string& name) const {
  fs::path root = dir_->Path() / "busybox-rootfs";
  BRUME_CHECK(CopyInto(root, kBusybox));
  for (const char* applet : {"sh", "sleep"}) {
    std::error_code ec;
    // busybox chooses its applet by the name it is called with, so a link is enough, and a
    // relative one also resolves inside the container. The error is ignored because the links
    // already exist when a second image is made from this folder.
    fs::create_symlink("busybox", root / "bin" / applet, ec);
  }
  return ImportImage(name, root);
}

Result<void> PodmanEngine::ImportRedisImage(const std::string& name) const {
  BRUME_CHECK(RequireProgram(kRedisProgram, "redis-server"));
  fs::path root = dir_->Path() / "redis-rootfs";
  BRUME_CHECK(CopyInto(root, kRedisProgram));
  // The libraries keep the paths they have on this machine, where the loader in the container
  // looks for them too.
  for (const fs::path& lib : BRUME_TRY(Libraries(kRedisProgram))) BRUME_CHECK(CopyInto(root, lib));
  fs::create_directories(root / "tmp");
  return ImportImage(name, root);
}

}  // namespace brume::testing
