// ClientService: SQL dumps into plain or gzip files (written beside the destination and
// renamed only once complete) and restores of such files, with their progress events.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <vector>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "base/encoding.h"
#include "db/session_manager.h"
#include "services/connection_service.h"
#include "services/registry.h"
#include "services/services.h"
#include "shell/dialogs.h"
#include "sqltext/sqltext_scan.h"

namespace brume::services {
namespace {

namespace fs = std::filesystem;

// Takes the number by value, so that errno is read before another call can change it.
Error Errno(int err) { return Error(std::strerror(err)); }

// A file descriptor written in full, closed once.
class FileSink final : public db::DumpSink {
 public:
  // Takes over the descriptor: from here on only the sink closes it.
  explicit FileSink(int fd) : fd_(fd) {}
  ~FileSink() override { (void)Close(); }  // only on a failed dump, whose own error is returned
  Result<void> Write(std::string_view data) override {
    while (!data.empty()) {
      // The system may take less than it was given: if 100 of 250 bytes go out, the next turn
      // offers the remaining 150.
      ssize_t n = ::write(fd_, data.data(), data.size());
      if (n < 0) {
        // Interrupted by a signal before a byte was written, so the same data is offered again.
        if (errno == EINTR) continue;
        return Fail(Errno(errno));
      }
      data.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }
  Result<void> Close() {
    if (fd_ < 0) return {};
    // Cleared before the close, so a second call or the destructor does nothing, even when the
    // close fails. The number could by then belong to another file.
    int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) return Fail(Errno(errno));
    return {};
  }

 private:
  int fd_;
};

// A gzip layer in front of a file sink.
class GzipSink final : public db::DumpSink {
 public:
  // Only borrows the file sink, which must outlive it and is closed separately.
  explicit GzipSink(FileSink& file) : file_(file) {}
  ~GzipSink() override {
    // Reached with the stream still open when a dump failed: the memory is freed and no trailer is
    // written.
    if (open_) deflateEnd(&z_);
  }
  // Has to succeed before the first Write. Until then Close does nothing, which lets a plain dump
  // leave this sink unused.
  Result<void> Init(const std::string& name) {
    name_ = name;
    // 31 is 15 + 16: a window of 32 KB, and the request for a gzip wrapper in place of the zlib
    // one.
    if (deflateInit2(&z_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      return Fail(z_.msg ? z_.msg : "deflateInit2 failed");
    }
    open_ = true;
    // zlib keeps the pointers until it writes the header, during a later deflate call, so the
    // header and the name are members and not locals.
    header_.name = reinterpret_cast<Bytef*>(name_.data());
    header_.time = static_cast<uLong>(std::time(nullptr));
    if (deflateSetHeader(&z_, &header_) != Z_OK) return Fail("gzip header");
    return {};
  }
  Result<void> Write(std::string_view data) override { return Deflate(data, Z_NO_FLUSH); }
  // Writes the trailer.
  Result<void> Close() {
    if (!open_) return {};
    auto r = Deflate({}, Z_FINISH);
    // The state is freed even if the last write failed; that failure is still returned.
    deflateEnd(&z_);
    open_ = false;
    return r;
  }

 private:
  // Feeds one piece to zlib and passes on whatever comes out, in blocks of up to 64 KB.
  Result<void> Deflate(std::string_view data, int flush) {
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z_.avail_in = static_cast<uInt>(data.size());
    char out[65536];
    for (;;) {
      z_.next_out = reinterpret_cast<Bytef*>(out);
      z_.avail_out = sizeof out;
      int rc = deflate(&z_, flush);
      // Z_BUF_ERROR is let through, because it only says that there was nothing to do in this
      // turn.
      if (rc == Z_STREAM_ERROR) return Fail("gzip: stream error");
      BRUME_CHECK(file_.Write(std::string_view(out, sizeof out - z_.avail_out)));
      // While writing, room left in the block means that all input was taken; a full block may
      // hide more output and needs another turn. When finishing, only Z_STREAM_END says that the
      // trailer is out.
      if (flush == Z_FINISH ? rc == Z_STREAM_END : z_.avail_out != 0) return {};
    }
  }

  FileSink& file_;
  z_stream z_{};
  gz_header header_{};
  std::string name_;
  bool open_ = false;
};

// The script of a restore: a file read as it is, or through gzip; each read first checks
// that the call is still wanted, so a cancelled restore stops reading.
class FileSource final : public db::ByteSource {
 public:
  // Owns neither the context nor the descriptor; both must outlive the source.
  FileSource(const Context& ctx, int fd, bool gzip) : ctx_(ctx), fd_(fd), gzip_(gzip) {}
  ~FileSource() override {
    if (inflating_) inflateEnd(&z_);
  }
  Result<void> Init() {
    if (!gzip_) return {};
    // Adding 32 to the window bits makes zlib recognise a gzip or a zlib header by itself.
    if (inflateInit2(&z_, 15 + 32) != Z_OK) return Fail("open gzip stream: cannot start the decoder");
    inflating_ = true;
    // The header is read now, so that a damaged one fails before anything runs.
    BRUME_CHECK(Fill());
    // The fixed part of a gzip header is 10 bytes long, so a file of 5 bytes ends here.
    if (z_.avail_in < 10) return Fail("open gzip stream: unexpected EOF");
    return {};
  }
  Result<size_t> Read(char* buf, size_t n) override {
    if (!gzip_) return Raw(buf, n);
    // 0 means the end of the script, as it does for a plain file.
    if (ended_) return size_t{0};
    z_.next_out = reinterpret_cast<Bytef*>(buf);
    z_.avail_out = static_cast<uInt>(n);
    // Goes on until at least one byte has come out: a turn may use up only header bytes, and
    // returning 0 then would look like the end.
    while (z_.avail_out == n) {
      if (z_.avail_in == 0) {
        BRUME_CHECK(Fill());
        // Input that runs out before the stream has ended means a file cut short, so it is an
        // error and not a normal end.
        if (z_.avail_in == 0) return Fail("gzip: unexpected EOF");
      }
      int rc = inflate(&z_, Z_NO_FLUSH);
      if (rc == Z_STREAM_END) {
        // Concatenated members read on as one stream, as gzip does.
        if (z_.avail_in == 0) BRUME_CHECK(Fill());
        if (z_.avail_in == 0) {
          ended_ = true;
          break;
        }
        // The reset keeps the unread input, so the next member begins with the bytes that are
        // left.
        inflateReset(&z_);
        continue;
      }
      // Z_BUF_ERROR only asks for more input, which the next turn reads.
      if (rc != Z_OK && rc != Z_BUF_ERROR) return Fail(fmt::format("gzip: {}", z_.msg ? z_.msg : "invalid data"));
    }
    // With room for 4096 bytes and 1000 still free, 3096 were produced.
    return n - z_.avail_out;
  }

 private:
  Result<size_t> Raw(char* buf, size_t n) {
    // Fill reads through here as well, so the check covers plain and gzip files.
    BRUME_CHECK(ctx_.Err());
    for (;;) {
      ssize_t got = ::read(fd_, buf, n);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return Fail(Errno(errno));
      return static_cast<size_t>(got);
    }
  }
  // Overwrites the buffer, so it may be called only when avail_in is 0. It leaves avail_in at 0 at
  // the end of the file, which the callers test for.
  Result<void> Fill() {
    size_t got = BRUME_TRY(Raw(in_, sizeof in_));
    z_.next_in = reinterpret_cast<Bytef*>(in_);
    z_.avail_in = static_cast<uInt>(got);
    return {};
  }

  const Context& ctx_;
  int fd_;
  bool gzip_;
  bool inflating_ = false;
  bool ended_ = false;
  z_stream z_{};
  char in_[65536];
};

// The system would read such a path only up to the NUL: another file than the one named.
Result<void> CheckNoNul(std::string_view path, std::string_view what) {
  if (path.find('\0') != std::string_view::npos) return Failf("{} contains a NUL character", what);
  return {};
}

// Case does not matter: "DUMP.SQL.GZ" counts too.
bool EndsWithGz(std::string_view path) { return db::scan::ToLower(path).ends_with(".gz"); }

}  // namespace

// Suggests a name, asks the user, and remembers the answer so that one later DumpDatabase call may
// replace that file. An empty answer is returned but not remembered.
Result<std::string> ClientService::PickDumpDestination(const Context& ctx, const std::string& database, bool gzip,
                                                       bool anonymize) {
  std::string name(db::scan::Trim(database));
  if (name.empty()) name = "database";
  for (char& c : name) {
    // Path separators, colons and spaces would make a poor file name: "my db:1" becomes "my_db_1".
    if (c == '/' || c == '\\' || c == ':' || c == ' ') c = '_';
  }
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M", &tm);
  if (dialogs_ == nullptr) return Fail("file dialogs need a window or a page to show them");
  std::string chosen = BRUME_TRY(dialogs_->SaveFile(
      ctx, shell::SaveFileOptions{
               .message = "Export SQL Dump",
               .default_filename =
                   fmt::format("{}-{}{}{}", name, stamp, anonymize ? "-anon" : "", gzip ? ".sql.gz" : ".sql"),
               .filters = {gzip ? shell::FileFilter{"Gzipped SQL Files", "*.sql.gz;*.gz"}
                                : shell::FileFilter{"SQL Files", "*.sql"}},
               .can_create_directories = true,
           }));
  if (!chosen.empty()) {
    std::lock_guard lock(dump_mu_);
    // Kept as exact text; DumpDatabase looks it up after trimming the path and adding a missing
    // ".gz".
    dump_destinations_.insert(chosen);
  }
  return chosen;
}

Result<RestoreFileInfo> ClientService::PickRestoreFile(const Context& ctx) {
  if (dialogs_ == nullptr) return Fail("file dialogs need a window or a page to show them");
  std::string path = BRUME_TRY(dialogs_->OpenFile(ctx, shell::OpenFileOptions{
                                                           .title = "Choose SQL Dump to Restore",
                                                           .filters = {{"SQL Files", "*.sql;*.sql.gz;*.gz;*.txt"}},
                                                           .can_create_directories = true,
                                                       }));
  // Closing the dialog without a choice gives an empty answer and no error.
  if (path.empty()) return RestoreFileInfo{};
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  if (ec) return Fail(fmt::format("stat {}: {}", path, ec.message()));
  return RestoreFileInfo{path, fs::path(path).filename().string(), static_cast<int64_t>(size)};
}

// Writes the dump into a part file beside the destination and moves it into place at the end, so a
// failure does not leave half a dump under the final name. An existing file is replaced only if
// the save dialog returned that very path.
Result<db::DumpResult> ClientService::DumpDatabase(const Context& ctx, const std::string& key,
                                                   const std::string& database, const db::DumpOptions& request) {
  db::DumpOptions options = request;
  options.filePath = std::string(db::scan::Trim(options.filePath));
  if (options.filePath.empty()) return Fail("destination file path is required");
  // Either the option or the name turns compression on. "a.sql" with the option is written as
  // "a.sql.gz", and "a.sql.gz" is compressed even without it.
  const bool gzip = options.gzip || EndsWithGz(options.filePath);
  if (gzip && !EndsWithGz(options.filePath)) options.filePath += ".gz";
  BRUME_CHECK(CheckNoNul(options.filePath, "destination file path"));
  bool chosen = false;
  {
    std::lock_guard lock(dump_mu_);
    // The choice is used up here, even if the dump fails later; replacing the file after that
    // needs the dialog again.
    chosen = dump_destinations_.erase(options.filePath) > 0;
  }
  // Any other existing file stays: only the save dialog asks whether to replace one.
  const std::string exists_error =
      fmt::format("{} already exists; choose it again in the save dialog to replace it", options.filePath);
  struct stat existing {};
  // lstat does not follow links, so a link whose target is missing also counts as existing.
  if (!chosen && ::lstat(options.filePath.c_str(), &existing) == 0) return Fail(exists_error);
  auto found = BRUME_TRY(sessions_->Client(ctx, key, database));
  // In the same directory, because a rename works only within one file system.
  const std::string part = options.filePath + ".brume-part";
  int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return Fail("create dump file: " + std::string(std::strerror(errno)));
  FileSink file(fd);
  GzipSink zipped(file);
  if (gzip) {
    std::string name = fs::path(options.filePath).filename().string();
    // The gzip header carries the name of the unpacked file: "a.sql" for "a.sql.gz".
    if (name.ends_with(".gz")) name.resize(name.size() - 3);
    if (auto init = zipped.Init(name); !init) {
      (void)file.Close();  // the gzip failure is the one to tell; the part file goes
      ::unlink(part.c_str());
      return Fail("init gzip writer: " + init.error().Message());
    }
  }
  auto progress = [this](const db::DumpProgress& p) {
    // Without an event channel the progress is dropped and the dump goes on.
    if (events_ != nullptr) events_->Emit("dump:progress", Json(p));
  };
  auto dumped = db::DumpSQL(ctx, *found.conn, gzip ? static_cast<db::DumpSink&>(zipped) : file, progress, options);
  // The order matters: closing the gzip layer still writes its trailer through the file, which
  // must be open until then.
  Result<void> closed = gzip ? zipped.Close() : Result<void>{};
  Result<void> file_closed = file.Close();
  // Both layers are closed before this, whatever happened. The earliest failure is reported: the
  // dump's, then the gzip layer's, then the file's.
  Result<void> failure = !dumped ? Fail(dumped.error()) : !closed ? closed : file_closed;
  if (!failure) {
    ::unlink(part.c_str());
    return Fail(failure.error());
  }
  // Not chosen in the dialog: a file that appeared meanwhile is not replaced either.
  if (::renameat2(AT_FDCWD, part.c_str(), AT_FDCWD, options.filePath.c_str(), chosen ? 0 : RENAME_NOREPLACE) != 0) {
    // Saved at once, as the unlink may change errno.
    int err = errno;
    ::unlink(part.c_str());
    if (err == EEXIST) return Fail(exists_error);
    return Fail(fmt::format("rename {}: {}", part, std::strerror(err)));
  }
  std::error_code ec;
  db::DumpResult result = *dumped;
  // The size on disk, so the compressed one for gzip. If it cannot be read, the count from the
  // dump stays, since the file itself is complete.
  if (auto size = fs::file_size(options.filePath, ec); !ec) result.bytes = static_cast<int64_t>(size);
  return result;
}

Result<db::AnonymizePlan> ClientService::DetectAnonymizePlan(const Context& ctx, const std::string& key,
                                                             const std::string& database,
                                                             const std::vector<std::string>& tables) {
  auto found = BRUME_TRY(sessions_->Client(ctx, key, database));
  return db::DetectAnonymizePlan(ctx, *found.conn, tables);
}

namespace {

// A restore file opened for reading, plain or gzip (known by its first two bytes, whatever
// its name).
struct RestoreFile {
  // The struct owns this descriptor and closes it on every way out, so it is passed by reference:
  // a copy would close the same number twice.
  int fd = -1;
  int64_t size = 0;
  bool gzip = false;
  ~RestoreFile() {
    if (fd >= 0) ::close(fd);
  }
};

// Only a regular file: a FIFO would block the open and a device never ends. The open itself
// does not block (a FIFO without a writer), and is checked before anything is read.
Result<void> OpenRestoreFile(const std::string& path, RestoreFile& file) {
  file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (file.fd < 0) return Fail("open SQL file: " + std::string(std::strerror(errno)));
  struct stat st {};
  // Asks about the open descriptor and not the path, so the answer concerns the very file that
  // will be read. On a failure from here on, the caller's struct still closes it.
  if (::fstat(file.fd, &st) != 0) return Fail(Errno(errno));
  if (!S_ISREG(st.st_mode)) return Failf("open SQL file: {} is not a regular file", path);
  file.size = static_cast<int64_t>(st.st_size);
  unsigned char magic[2] = {0, 0};
  // pread leaves the position at 0, so a FileSource starts with the first byte. A file shorter
  // than two bytes counts as plain.
  ssize_t got = ::pread(file.fd, magic, 2, 0);
  file.gzip = got == 2 && magic[0] == 0x1F && magic[1] == 0x8B;
  return {};
}

// The file's bytes from the start, hashed; copied to `to` as well when it is open.
Result<FileSeal> SealOf(int from, int to) {
  // Freed by the pointer on each return, the error ones included.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> sha(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!sha || EVP_DigestInit_ex(sha.get(), EVP_sha256(), nullptr) != 1) return Fail("sha256: out of memory");
  FileSeal seal;
  std::vector<char> chunk(1 << 16);
  for (off_t at = 0;;) {
    // Reads at its own offset, so it starts at the beginning even when the descriptor has been
    // read to its end before, as in PrepareRestore.
    ssize_t got = ::pread(from, chunk.data(), chunk.size(), at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Fail("read SQL file: " + std::string(std::strerror(errno)));
    if (got == 0) break;
    EVP_DigestUpdate(sha.get(), chunk.data(), static_cast<size_t>(got));
    // Skipped when `to` is negative; otherwise it repeats until the whole chunk is written, as one
    // write may take only part of it.
    for (ssize_t put = 0; to >= 0 && put < got;) {
      ssize_t n = ::write(to, chunk.data() + put, static_cast<size_t>(got - put));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Fail("copy SQL file: " + std::string(std::strerror(errno)));
      put += n;
    }
    at += got;
    seal.bytes += got;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(sha.get(), digest, &length);
  // The 32 bytes of the digest become 64 hex characters.
  seal.sha256 = HexEncode(std::string_view(reinterpret_cast<const char*>(digest), length));
  return seal;
}

// Replaces the file by a private, unnamed copy of it, so that what runs is what was hashed
// whatever happens to the file meanwhile; the seal of the copy.
Result<FileSeal> SealedCopy(RestoreFile& file) {
  const std::string dir = fs::temp_directory_path().string();
  int copy = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  // Not every file system supports O_TMPFILE. The fallback makes a named file and removes the name
  // at once, which leaves the open descriptor usable.
  if (copy < 0) {
    std::string name = dir + "/brume-restore-XXXXXX";
    copy = ::mkostemp(name.data(), O_CLOEXEC);
    if (copy < 0) return Fail("copy SQL file: " + std::string(std::strerror(errno)));
    ::unlink(name.c_str());
  }
  auto sealed = SealOf(file.fd, copy);
  ::close(file.fd);
  // Handed over before the result is checked, so the copy is closed by the struct on failure too.
  file.fd = copy;
  if (!sealed) return sealed;
  // Writing left the position at the end of the copy, and FileSource reads from the current
  // position.
  if (::lseek(copy, 0, SEEK_SET) != 0) return Fail("copy SQL file: " + std::string(std::strerror(errno)));
  file.size = sealed->bytes;
  unsigned char magic[2] = {0, 0};
  // Size and format are taken again from the copy, because the original may have changed since it
  // was opened.
  file.gzip = ::pread(copy, magic, 2, 0) == 2 && magic[0] == 0x1F && magic[1] == 0x8B;
  return sealed;
}

}  // namespace

// Reads the file twice and runs nothing: once to count its statements, once to hash it. The path
// and the hash are stored with the confirmation and compared when RestoreDatabase is called with
// its id.
Result<WriteConfirmation> ClientService::PrepareRestore(const Context& ctx, const std::string& key,
                                                        const std::string& database, const std::string& file_path) {
  const std::string path(db::scan::Trim(file_path));
  if (path.empty()) return Fail("SQL file path is required");
  BRUME_CHECK(CheckNoNul(path, "SQL file path"));
  auto found = BRUME_TRY(sessions_->Client(ctx, key, database));
  RestoreFile file;
  BRUME_CHECK(OpenRestoreFile(path, file));
  FileSource source(ctx, file.fd, file.gzip);
  BRUME_CHECK(source.Init());
  int64_t statements = 0;
  BRUME_CHECK(db::ScanSQLStatements(source, found.conn->Kind(),
                                    [&ctx, &statements](const std::string&, int64_t) -> Result<void> {
                                      // Stops a cancelled count between statements, also when they
                                      // all came from one read.
                                      if (ctx.Done()) return Fail(ctx.Err().error());
                                      statements++;
                                      return {};
                                    }));
  // With -1 as the target the file is only hashed.
  const FileSeal seal = BRUME_TRY(SealOf(file.fd, -1));
  WriteConfirmation out = NewConfirmation(ctx, key, database, *found.session, "restore", path, seal);
  out.fileName = fs::path(path).filename().string();
  out.statements = statements;
  out.bytes = seal.bytes;
  return out;
}

// Opens the file, checks the confirmation, runs the script, then records it as one change. A run
// that failed midway is recorded too, since its earlier statements may have taken effect.
Result<db::RestoreResult> ClientService::RestoreDatabase(const Context& ctx, const std::string& key,
                                                         const std::string& database, const db::RestoreOptions& options,
                                                         const std::string& confirm_id,
                                                         const std::optional<std::string>& confirmation) {
  const std::string path(db::scan::Trim(options.filePath));
  if (path.empty()) return Fail("SQL file path is required");
  BRUME_CHECK(CheckNoNul(path, "SQL file path"));
  auto found = BRUME_TRY(sessions_->Client(ctx, key, database));
  TargetInfo t = Target(ctx, key, *found.session);
  RestoreFile file;
  BRUME_CHECK(OpenRestoreFile(path, file));
  std::optional<FileSeal> seal;
  // Made ahead of the check, which compares its seal, and the same copy is what runs afterwards.
  // Other levels read the file in place and pass no seal.
  if (t.level == "confirm" || t.level == "locked") seal = BRUME_TRY(SealedCopy(file));
  BRUME_CHECK(CheckConfirmation(ctx, t, key, database, "restore", path, confirm_id,
                                fmt::format("restore SQL file into locked {} ({})", t.name, database),
                                confirmation.value_or(""), seal ? &*seal : nullptr));
  // Created only now, because SealedCopy may have replaced the descriptor and the gzip flag.
  FileSource source(ctx, file.fd, file.gzip);
  BRUME_CHECK(source.Init());
  auto progress = [this](const db::RestoreProgress& p) {
    if (events_ != nullptr) events_->Emit("restore:progress", Json(p));
  };
  db::RestoreOptions request = options;
  request.filePath = path;
  // For gzip the size is given as 0, as the size on disk counts compressed bytes and not those of
  // the script.
  auto out = db::RestoreSQL(ctx, *found.conn, source, file.gzip ? 0 : file.size, request, progress);

  // One change-log entry for the whole file; its statements ran without capture.
  const std::string name = fs::path(path).filename().string();
  db::StatementChange change;
  change.sql =
      fmt::format("-- restore of {} ({} statements run, {} failed)", name, out.result.statements, out.result.errors);
  change.op = "other";
  // Holds the number of statements run, not of rows: a file with 12 statements is recorded with
  // 12.
  change.rowsAffected = out.result.statements;
  change.reason = "A restore runs the file's statements without row capture, so it can't be undone";
  // A restore that ended before its first statement changed nothing and gets no entry.
  const bool ran = out.result.statements > 0 || out.result.errors > 0;
  if (ran) {
    std::optional<Error> failure;
    // Kept in a local of its own, because Record takes a pointer to the error.
    if (!out.status) failure = out.status.error();
    Record(ctx, key, *found.conn, t, "restore", 0, "-- restore of " + name, {change}, failure ? &*failure : nullptr);
  }
  if (!out.status) return Fail(out.status.error());
  return out.result;
}

// PrepareRestore, though defined above, is bound with the confirmations under client_confirm.
BRUME_BOUND_METHODS(client_dump) {
  shell::Bind(bridge, "ClientService", "PickDumpDestination", s.client, &ClientService::PickDumpDestination);
  shell::Bind(bridge, "ClientService", "PickRestoreFile", s.client, &ClientService::PickRestoreFile);
  shell::Bind(bridge, "ClientService", "DumpDatabase", s.client, &ClientService::DumpDatabase);
  shell::Bind(bridge, "ClientService", "DetectAnonymizePlan", s.client, &ClientService::DetectAnonymizePlan);
  shell::Bind(bridge, "ClientService", "RestoreDatabase", s.client, &ClientService::RestoreDatabase);
}

}  // namespace brume::services
