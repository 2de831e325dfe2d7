/*
 * Unpacks tar, zip and jar-wrapped tar archives below a target folder while refusing entries that
 * would land outside it. The public functions open the archive with libarchive and pass it to
 * ExtractFrom, which opens the target and runs an Extractor over the entries in archive order.
 * Names are first cleaned as text, then walked on disk through folder descriptors that follow no
 * link. The byte total and the table of symlinks carry over from entry to entry, so one Extractor
 * serves one archive. The first refused entry ends the run, and what was already written stays on
 * disk.
 */
#include "engines/extract.h"
#include "base/strings.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace brume::engines {

namespace {

// Owns one descriptor and closes it once: a move leaves -1 in the source, and declaring the moves
// rules out copying. -1 means nothing is held.
struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      if (fd >= 0) ::close(fd);
      fd = o.fd;
      o.fd = -1;
    }
    return *this;
  }
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

using Archive = std::unique_ptr<archive, decltype(&archive_read_free)>;

// The parts of a name with "." dropped and ".." applied; nullopt when ".." climbs above the
// start, which no entry may do.
std::optional<std::vector<std::string>> CleanParts(std::string_view path) {
  // "a/./b/../c" gives a, c, while "a/../../b" gives nullopt because the second ".." finds no part
  // left. This works on text alone, so links on disk play no role here.
  std::vector<std::string> parts;
  size_t at = 0;
  // The bound is inclusive so that the text after the last slash is handled too; at then becomes
  // size + 1 and the loop ends.
  while (at <= path.size()) {
    size_t slash = path.find('/', at);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(at, slash - at);
    if (part == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.emplace_back(part);
    }
    at = slash + 1;
  }
  return parts;
}

// The name with one leading "./" and `strip` leading parts removed; empty when nothing is left.
std::vector<std::string> Stripped(std::string_view name, int strip) {
  if (name.starts_with("./")) name.remove_prefix(2);
  std::vector<std::string> raw;
  size_t at = 0;
  while (at <= name.size()) {
    size_t slash = name.find('/', at);
    if (slash == std::string_view::npos) slash = name.size();
    raw.emplace_back(name.substr(at, slash - at));
    at = slash + 1;
  }
  // Empty parts count towards strip. With strip 1, "./pkg/bin/x" leaves bin, x and "pkg" leaves
  // nothing, but "pkg/" leaves one empty part, which CleanParts drops later.
  if (static_cast<int>(raw.size()) <= strip) return {};
  std::vector<std::string> rest(raw.begin() + strip, raw.end());
  return rest;
}

std::string JoinParts(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

// Writes the entries of one archive below root_. The descriptor is borrowed: the caller keeps it
// open for the whole run and closes it.
class Extractor {
 public:
  Extractor(int root, int strip, const ExtractLimits& limits) : root_(root), strip_(strip), limits_(limits) {}

  Result<void> Run(archive* a) {
    for (;;) {
      archive_entry* entry = nullptr;
      int rc = archive_read_next_header(a, &entry);
      if (rc == ARCHIVE_EOF) break;
      // Codes below ARCHIVE_WARN are failures; a mere warning still delivers a usable entry, so
      // extraction goes on.
      if (rc < ARCHIVE_WARN) return Failf("read archive: {}", archive_error_string(a));
      BRUME_TRY(One(a, entry));
    }
    // A link made later can turn an earlier one outward: each is judged again against all.
    for (const auto& [path, link] : links_) {
      // Keys are cleaned paths with at least one part, so splitting gives back the original parts
      // and dropping the last one leaves the link's own folder.
      std::vector<std::string> from = SplitParts(path);
      from.pop_back();
      if (!Resolve(from, link.text)) return Failf("illegal symlink in archive: {} -> {}", link.name, link.text);
    }
    return {};
  }

 private:
  // A link made so far: its target text and the entry's name, by its cleaned path.
  struct Link {
    std::string text;
    std::string name;
  };
  // More links than this in one resolution is a loop (or an attempt to look like one).
  static constexpr int kMaxHops = 40;

  static std::vector<std::string> SplitParts(std::string_view path) {
    std::vector<std::string> parts;
    size_t at = 0;
    while (at <= path.size()) {
      size_t slash = path.find('/', at);
      if (slash == std::string_view::npos) slash = path.size();
      parts.emplace_back(path.substr(at, slash - at));
      at = slash + 1;
    }
    return parts;
  }

  // Where a link made in the folder `at` (parts under the target) with this text leads,
  // through the links made so far inside the target; nullopt when it leaves the target,
  // is absolute or follows too many links.
  std::optional<std::vector<std::string>> Resolve(std::vector<std::string> at, std::string_view text) const {
    if (text.empty() || text.starts_with('/')) return std::nullopt;
    std::deque<std::string> pending;
    // Parts still to walk are queued, so a link's text can be put in front of what follows it.
    // Suppose x -> "." exists and y -> "x/.." is tested from the target: x is replaced by ".",
    // which is skipped, and ".." then finds no folder to leave, so the result is nullopt. Read as
    // plain text, "x/.." would have seemed to stay inside.
    for (auto& part : SplitParts(text)) pending.push_back(std::move(part));
    int hops = 0;
    while (!pending.empty()) {
      std::string part = std::move(pending.front());
      pending.pop_front();
      if (part.empty() || part == ".") continue;
      if (part == "..") {
        if (at.empty()) return std::nullopt;
        at.pop_back();
        continue;
      }
      at.push_back(std::move(part));
      auto link = links_.find(JoinParts(at));
      // A name that is no known link counts as a plain folder or file, even if it does not exist
      // yet. A later entry may still make it a link, which is why Run repeats the check at the
      // end.
      if (link == links_.end()) continue;
      if (++hops > kMaxHops || link->second.text.starts_with('/')) return std::nullopt;
      // The link's own name goes away because its text is relative to the folder holding it.
      at.pop_back();
      auto inner = SplitParts(link->second.text);
      pending.insert(pending.begin(), inner.begin(), inner.end());
    }
    return at;
  }

  // The folder holding the last part, walked part by part from the target without following
  // any link (an earlier entry may have made one), created when missing.
  Result<Fd> Parent(const std::vector<std::string>& parts, const std::string& name, bool create) {
    // A duplicate is walked so that each step can close the folder before it without closing
    // root_. For bin/x only bin is opened; for a single part the duplicate itself is returned.
    Fd dir(::dup(root_));
    for (size_t i = 0; i + 1 < parts.size(); i++) {
      int next = ::openat(dir.fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (next < 0 && errno == ENOENT && create) {
        if (::mkdirat(dir.fd, parts[i].c_str(), 0755) != 0 && errno != EEXIST) {
          return Failf("mkdir {}: {}", name, ErrnoText(errno));
        }
        next = ::openat(dir.fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      }
      if (next < 0) {
        // Opening a link with these flags may report either error, depending on the platform. A
        // plain file in the middle of the path gives ENOTDIR as well and gets the same message.
        if (errno == ELOOP || errno == ENOTDIR) return Failf("illegal path through a link in archive: {}", name);
        return Failf("open {}: {}", name, ErrnoText(errno));
      }
      dir = Fd(next);
    }
    return dir;
  }

  Result<void> One(archive* a, archive_entry* entry) {
    const char* raw_name = archive_entry_pathname(entry);
    std::string name = raw_name ? raw_name : "";
    // Tested before stripping, which could otherwise remove the empty part in front of the slash
    // and make the name look relative.
    if (name.starts_with("/")) return Failf("illegal path in archive: {}", name);
    auto kept = Stripped(name, strip_);
    if (kept.empty()) return {};
    auto parts = CleanParts(JoinParts(kept));
    if (!parts) return Failf("illegal path in archive: {}", name);
    // Nothing is left for the target folder itself, such as "./", which ExtractFrom has already
    // made.
    if (parts->empty()) return {};
    const std::string& leaf = parts->back();

    // A hard link entry may carry any type, or none.
    if (const char* hard = archive_entry_hardlink(entry)) return HardLink(*parts, name, hard);
    switch (archive_entry_filetype(entry)) {
      case AE_IFDIR: {
        auto parent = BRUME_TRY(Parent(*parts, name, true));
        if (::mkdirat(parent.fd, leaf.c_str(), 0755) != 0 && errno != EEXIST) {
          return Failf("mkdir {}: {}", name, ErrnoText(errno));
        }
        struct stat st;
        // EEXIST does not say what exists, so the name must prove to be a real folder and not a
        // link to one.
        if (::fstatat(parent.fd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) {
          return Failf("illegal path through a link in archive: {}", name);
        }
        return {};
      }
      case AE_IFREG: {
        int64_t size = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
        // The entry limit comes first, so a huge header size is refused before it is added to
        // total_. A missing size counts as 0 here and is caught by the count in the write loop.
        if (size > limits_.max_entry || total_ + size > limits_.max_total) {
          return Failf("archive entry too large: {}", name);
        }
        auto parent = BRUME_TRY(Parent(*parts, name, true));
        // Keeps the permission bits, drops setuid, setgid and sticky, and adds owner write: 0555
        // becomes 0755. The fchmod after opening is needed because the umask trims the mode at
        // creation and an existing file keeps its old one.
        mode_t mode = (archive_entry_perm(entry) & 0777) | 0200;
        // O_NOFOLLOW: a link left at this name by an earlier entry is never written through.
        Fd out(::openat(parent.fd, leaf.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode));
        if (out.fd < 0) {
          if (errno == ELOOP) return Failf("illegal path through a link in archive: {}", name);
          return Failf("create {}: {}", name, ErrnoText(errno));
        }
        ::fchmod(out.fd, mode);
        int64_t written = 0;
        const void* block;
        size_t len;
        la_int64_t offset;
        for (;;) {
          int rc = archive_read_data_block(a, &block, &len, &offset);
          if (rc == ARCHIVE_EOF) break;
          if (rc < ARCHIVE_WARN) return Failf("read {}: {}", name, archive_error_string(a));
          // Sizes in headers can lie: the bytes themselves are counted too.
          written += static_cast<int64_t>(len);
          if (written > limits_.max_entry || total_ + written > limits_.max_total) {
            return Failf("archive entry too large: {}", name);
          }
          const char* p = static_cast<const char*>(block);
          // Blocks of a sparse entry may skip ranges, so each is written at its own offset.
          if (::lseek(out.fd, offset, SEEK_SET) < 0) return Failf("write {}: {}", name, ErrnoText(errno));
          while (len > 0) {
            ssize_t n = ::write(out.fd, p, len);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return Failf("write {}: {}", name, ErrnoText(errno));
            p += n;
            len -= static_cast<size_t>(n);
          }
        }
        total_ += written;
        return {};
      }
      case AE_IFLNK: {
        const char* text_c = archive_entry_symlink(entry);
        std::string text = text_c ? text_c : "";
        // Link text is relative to the folder holding the link, so the leaf is left out. The check
        // runs before Parent, so a refused link creates no folders.
        std::vector<std::string> from(parts->begin(), parts->end() - 1);
        // Resolved through the links already made: each may look inside while a chain leads out.
        if (!Resolve(from, text)) return Failf("illegal symlink in archive: {} -> {}", name, text);
        auto parent = BRUME_TRY(Parent(*parts, name, true));
        struct stat st;
        // An earlier file or link at this name is replaced. A folder is left alone, and symlinkat
        // then fails on it.
        if (::fstatat(parent.fd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode)) {
          ::unlinkat(parent.fd, leaf.c_str(), 0);
        }
        if (::symlinkat(text.c_str(), parent.fd, leaf.c_str()) != 0) {
          return Failf("symlink {}: {}", name, ErrnoText(errno));
        }
        // Recorded only once the link exists; a replaced link loses its old text here, so Resolve
        // sees what is on disk.
        links_[JoinParts(*parts)] = Link{text, name};
        return {};
      }
      default:
        // Device nodes, pipes and sockets have no place in a build.
        return Failf("illegal entry type in archive: {}", name);
    }
  }

  // The source is named as in the archive, so it gets the same stripping and cleaning as an entry
  // name. It must already be extracted as a regular file, since its folders are not created and a
  // symlink is refused.
  Result<void> HardLink(const std::vector<std::string>& parts, const std::string& name, std::string_view hard) {
    auto kept = Stripped(hard, strip_);
    if (kept.empty()) return {};
    if (hard.starts_with("/")) return Failf("illegal hard link in archive: {}", name);
    auto source = CleanParts(JoinParts(kept));
    if (!source || source->empty()) return Failf("illegal hard link in archive: {}", name);
    auto source_parent = BRUME_TRY(Parent(*source, name, false));
    struct stat st;
    if (::fstatat(source_parent.fd, source->back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
      return Failf("illegal hard link in archive: {}", name);
    }
    auto parent = BRUME_TRY(Parent(parts, name, true));
    if (::linkat(source_parent.fd, source->back().c_str(), parent.fd, parts.back().c_str(), 0) != 0) {
      return Failf("link {}: {}", name, ErrnoText(errno));
    }
    return {};
  }

  const int root_;
  const int strip_;
  const ExtractLimits limits_;
  int64_t total_ = 0;
  std::map<std::string, Link> links_;
};

// Creates only the last folder of target, so its parent must exist; a target that is already there
// is reused. The root descriptor outlives the extractor that borrows it.
Result<void> ExtractFrom(archive* a, const std::string& target, int strip, const ExtractLimits& limits) {
  if (::mkdir(target.c_str(), 0755) != 0 && errno != EEXIST) return Failf("mkdir {}: {}", target, ErrnoText(errno));
  Fd root(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root.fd < 0) return Failf("open {}: {}", target, ErrnoText(errno));
  Extractor extractor(root.fd, strip, limits);
  return extractor.Run(a);
}

// Only the formats enabled here are recognised: zip alone, or tar with gzip or xz compression. The
// file is read in blocks of 65536 bytes.
Result<Archive> OpenArchive(const std::string& file, bool zip) {
  Archive a(archive_read_new(), archive_read_free);
  if (zip) {
    archive_read_support_format_zip(a.get());
  } else {
    archive_read_support_filter_gzip(a.get());
    archive_read_support_filter_xz(a.get());
    archive_read_support_format_tar(a.get());
  }
  if (archive_read_open_filename(a.get(), file.c_str(), 1 << 16) != ARCHIVE_OK) {
    return Failf("open {}: {}", file, archive_error_string(a.get()));
  }
  return a;
}

// The current member of an outer archive, read as an inner archive's input.
struct Member {
  archive* outer;
  char buf[1 << 16];
};

// Passes on the count from archive_read_data, where 0 marks the end of the member and so the end
// of the inner archive. The buffer is reused by the next call.
la_ssize_t ReadMember(archive*, void* data, const void** buffer) {
  auto* source = static_cast<Member*>(data);
  *buffer = source->buf;
  return archive_read_data(source->outer, source->buf, sizeof source->buf);
}

}  // namespace

// Gives the first symlink met, relative to root: for lib/pg/x with lib/pg a link, "lib/pg". Parts
// that do not exist are passed over. Empty is also the answer when relative climbs above root, so
// it does not prove that the path lies inside.
std::string LinkOnPath(const std::string& root, std::string_view relative) {
  std::string path = root;
  std::string walked;
  for (const std::string& part : CleanParts(relative).value_or(std::vector<std::string>{})) {
    path += "/" + part;
    walked += (walked.empty() ? "" : "/") + part;
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return walked;
  }
  return "";
}

Result<void> ExtractTar(const std::string& file, const std::string& target, int strip, const ExtractLimits& limits) {
  auto a = BRUME_TRY(OpenArchive(file, false));
  return ExtractFrom(a.get(), target, strip, limits);
}

Result<void> ExtractZip(const std::string& file, const std::string& target, int strip, const ExtractLimits& limits) {
  auto a = BRUME_TRY(OpenArchive(file, true));
  return ExtractFrom(a.get(), target, strip, limits);
}

// Unpacks the first .txz member straight from the jar, with no temporary file and no parts
// stripped.
Result<void> ExtractZonky(const std::string& jar, const std::string& target, const ExtractLimits& limits) {
  auto outer = BRUME_TRY(OpenArchive(jar, true));
  for (;;) {
    archive_entry* entry = nullptr;
    int rc = archive_read_next_header(outer.get(), &entry);
    if (rc == ARCHIVE_EOF) return Fail("no .txz payload in jar");
    if (rc < ARCHIVE_WARN) return Failf("read archive: {}", archive_error_string(outer.get()));
    std::string_view name = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
    if (!name.ends_with(".txz")) continue;

    // On the heap because of its 64 KiB buffer. It is declared before inner, so inner is freed
    // first and never holds a dangling source; outer must stay on this member until the inner
    // archive has been read.
    auto source = std::make_unique<Member>();
    source->outer = outer.get();
    Archive inner(archive_read_new(), archive_read_free);
    archive_read_support_filter_xz(inner.get());
    archive_read_support_format_tar(inner.get());
    if (archive_read_open(inner.get(), source.get(), nullptr, ReadMember, nullptr) != ARCHIVE_OK) {
      return Failf("open payload {}: {}", name, archive_error_string(inner.get()));
    }
    return ExtractFrom(inner.get(), target, 0, limits);
  }
}

}  // namespace brume::engines
