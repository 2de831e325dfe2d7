/*
 * Reads and writes whole files through POSIX calls, turning errno into Error values. The limited
 * read vets the opened descriptor, then checks the context and the size around each block. The
 * replacing write keeps a strict order (temporary file, mode, bytes, sync, close, rename), so path
 * itself changes only in the last step.
 */
#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

namespace brume {

Error ErrnoError(std::string_view op, const std::string& path, int err) {
  std::string reason = std::strerror(err);
  // The cast matters because tolower is undefined for negative char values.
  if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  return Error(fmt::format("{} {}: {}", op, path, reason));
}

Result<std::string> ReadFileBytes(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(ErrnoError("open", path, errno));
  std::string out;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved before close, which may overwrite errno.
      int err = errno;
      ::close(fd);
      return Fail(ErrnoError("read", path, err));
    }
    if (n == 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

Result<std::string> ReadFileLimited(const Context& ctx, const std::string& path, size_t max_bytes,
                                    std::string_view what) {
  auto too_large = [&](double bytes) {
    return Failf("{} is {:.1f} MB; the limit is {} MB", what, bytes / (1024.0 * 1024.0), max_bytes >> 20);
  };
  // Not blocking on open: a FIFO without a writer would hold the call for good.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Fail(ErrnoError("open", path, errno));
  // Closes fd on every later return, including the one inside BRUME_CHECK.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  // Asks the open descriptor, not the path, so the file checked is the file read.
  if (::fstat(fd, &st) != 0) return Fail(ErrnoError("stat", path, errno));
  if (!S_ISREG(st.st_mode)) return Failf("{} {} is not a regular file", what, path);
  if (static_cast<uint64_t>(st.st_size) > max_bytes) return too_large(static_cast<double>(st.st_size));
  std::string out;
  out.reserve(static_cast<size_t>(st.st_size));
  constexpr size_t kBlock = 1 << 20;
  for (;;) {
    BRUME_CHECK(ctx.Err());
    size_t at = out.size();
    out.resize(at + kBlock);
    ssize_t n = ::read(fd, out.data() + at, kBlock);
    if (n < 0) {
      if (errno == EINTR) {
        // Drops the unfilled block; otherwise the retry would append after 1 MiB of zero bytes.
        out.resize(at);
        continue;
      }
      return Fail(ErrnoError("read", path, errno));
    }
    out.resize(at + static_cast<size_t>(n));
    if (n == 0) break;
    // The file may grow while it is read.
    if (out.size() > max_bytes) return too_large(static_cast<double>(out.size()));
  }
  return out;
}

Result<void> MakeFolders(const std::string& path, mode_t mode) {
  if (path.empty()) return {};
  std::filesystem::path folder(path);
  std::filesystem::path current;
  // "/a/b" tries "/", "/a" and "/a/b" in turn; EEXIST lets folders already there pass.
  for (const auto& part : folder) {
    current /= part;
    if (::mkdir(current.c_str(), mode) == 0 || errno == EEXIST) continue;
    return Fail(ErrnoError("mkdir", current.string(), errno));
  }
  // EEXIST also comes back for a plain file, so the final path must prove to be a folder.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return Fail(ErrnoError("stat", path, errno));
  if (!S_ISDIR(info.st_mode)) return Fail(ErrnoError("mkdir", path, ENOTDIR));
  return {};
}

Result<void> WriteFileReplacing(const std::string& path, std::string_view bytes, mode_t mode) {
  std::filesystem::path target(path);
  // Placed in the target's folder because rename cannot cross file systems; mkostemp then writes
  // the real name into temp.
  std::string temp = (target.parent_path() / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return Fail(ErrnoError("open", path, errno));
  // Takes err by value, so that close and unlink cannot change the reported reason.
  auto give_up = [&](std::string_view op, int err) {
    ::close(fd);
    ::unlink(temp.c_str());
    return Fail(ErrnoError(op, path, err));
  };
  // mkostemp creates the file with mode 0600; fchmod then sets the requested mode regardless of
  // the umask.
  if (::fchmod(fd, mode) != 0) return give_up("chmod", errno);
  for (size_t written = 0; written < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return give_up("write", errno);
    }
    // A write may take fewer bytes than asked, so the next one resumes after them.
    written += static_cast<size_t>(n);
  }
  // Flushes the bytes before the rename gives them the final name.
  if (::fsync(fd) != 0) return give_up("write", errno);
  // Does not use give_up, which would close the descriptor a second time.
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return Fail(ErrnoError("write", path, err));
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return Fail(ErrnoError("rename", path, err));
  }
  return {};
}

}  // namespace brume
