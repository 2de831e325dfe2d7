// Build downloads: fetch, digest check, unpacking beside the install folder, then the swap.
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

#include "base/encoding.h"
#include "base/random.h"
#include "engines/discover.h"
#include "engines/driver.h"
#include "engines/extract.h"
#include "engines/runtime.h"
#include "net/http.h"
#include "paths/paths.h"

namespace brume::engines {

namespace fs = std::filesystem;

namespace {

constexpr auto kProgressEvery = std::chrono::milliseconds(150);
// A publisher's checksum file names a few digests; anything larger is not one.
constexpr size_t kMaxChecksumFile = 64 << 10;
// The most a build may weigh: twice its record's size and 16 MB (sizes are rounded), or, for
// a build of unknown size, 256 MB.
constexpr int64_t kMiB = int64_t{1} << 20;
int64_t DownloadCap(int size_mb) { return size_mb > 0 ? int64_t{2} * size_mb * kMiB + 16 * kMiB : 256 * kMiB; }

// One download at a time in the process, server builds and the DuckDB program alike.
std::mutex download_mu;

std::string Hex(const unsigned char* bytes, unsigned int len) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; i++) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

bool IsDigest(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

std::string Lower(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

constexpr std::string_view kNoChecksum = "no checksum is known for this build";

// The last segment of an address's path: the name a checksum file gives the archive.
std::string_view FileName(std::string_view url) {
  url = url.substr(0, url.find_first_of("?#"));
  return url.substr(url.rfind('/') + 1);
}

// The digest for the archive in a publisher's checksum file: its only entry, or among several
// ("<digest>  <name>" lines, as sha256sum writes them) the one that names the archive.
Result<std::string> DigestInFile(std::string_view body, const Download& record) {
  struct Entry {
    std::string_view digest, name;
  };
  std::vector<Entry> entries;
  auto is_space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!body.empty()) {
    size_t eol = body.find('\n');
    std::string_view line = body.substr(0, eol);
    body.remove_prefix(eol == std::string_view::npos ? body.size() : eol + 1);
    // The first word that is a digest; the rest of the line names its file.
    for (size_t at = 0; at < line.size();) {
      while (at < line.size() && is_space(line[at])) at++;
      size_t end = at;
      while (end < line.size() && !is_space(line[end])) end++;
      if (IsDigest(line.substr(at, end - at))) {
        std::string_view name = line.substr(end);
        while (!name.empty() && (is_space(name.front()) || name.front() == '*')) name.remove_prefix(1);
        while (!name.empty() && is_space(name.back())) name.remove_suffix(1);
        entries.push_back({line.substr(at, end - at), FileName(name)});
        break;
      }
      at = end;
    }
  }
  if (entries.empty()) {
    return Failf("cannot verify {} {}: the checksum file holds no SHA-256 digest", record.engine, record.version);
  }
  if (entries.size() == 1) return Lower(std::string(entries.front().digest));
  std::string_view archive = FileName(record.url);
  for (const auto& entry : entries) {
    if (entry.name == archive) return Lower(std::string(entry.digest));
  }
  return Failf("cannot verify {} {}: the checksum file has no entry for {}", record.engine, record.version, archive);
}

// The digest the archive must have: the pinned one, else the publisher's, from its checksum
// file, which is trusted only over HTTPS.
Result<std::string> ExpectedDigest(const Context& ctx, const Download& record) {
  if (IsDigest(record.sha256)) return Lower(record.sha256);
  if (std::string reason = UnverifiableReason(record); !reason.empty()) {
    return Failf("cannot verify {} {}: {}", record.engine, record.version, reason);
  }
  net::Request request{.url = record.checksumUrl, .headers = {net::kUserAgent}, .stay_on_https = true};
  std::string text;
  auto status =
      BRUME_TRY_CTX(net::Fetch(ctx, request,
                               [&](std::string_view chunk) -> Result<void> {
                                 if (text.size() + chunk.size() > kMaxChecksumFile) {
                                   return Failf("the checksum file is larger than {} KB", kMaxChecksumFile >> 10);
                                 }
                                 text.append(chunk);
                                 return {};
                               }),
                    "fetch checksum");
  if (status != 200) return Failf("fetch checksum: HTTP {}", status);
  return DigestInFile(text, record);
}

// Removes the temporary file and folder on every way out.
struct Leftovers {
  std::string file, folder;
  ~Leftovers() {
    std::error_code ec;
    if (!file.empty()) fs::remove(file, ec);
    if (!folder.empty()) fs::remove_all(folder, ec);
  }
};

// The build as discovery sees it: the server program must run and report its version.
Result<Installation> InstallationAt(const EngineDriver& driver, const std::string& bin_dir) {
  for (Installation& found : driver.Discover()) {
    if (found.binDir == bin_dir) return std::move(found);
  }
  return Fail("downloaded binaries failed to run");
}

}  // namespace

std::string UnverifiableReason(const Download& record) {
  if (IsDigest(record.sha256) || record.checksumUrl.starts_with("https://")) return "";
  return std::string(kNoChecksum);
}

// One archive to fetch, check and unpack into an install folder.
struct InstallJob {
  std::string kind, version, url, format;
  int strip = 0;
  std::string program;    // inside the unpacked folder, e.g. "bin/postgres"
  int size_mb = 0;        // the record's size, when it gives one
  int64_t max_bytes = 0;  // the download stops past this
  std::function<Result<std::string>()> expected_digest;
  std::function<std::string(const std::string& expected, const std::string& got)> mismatch;
  std::string missing_program;
};

// Runs with the download lock held; returns the install folder.
Result<std::string> Manager::Impl::Install(const Context& ctx, const InstallJob& job) {
  auto announce = [&](std::string phase, int64_t received = 0, int64_t total = 0, std::string error = "") {
    Emit("engine:download", Json(DownloadProgress{.engine = job.kind,
                                                  .version = job.version,
                                                  .phase = std::move(phase),
                                                  .received = received,
                                                  .total = total,
                                                  .error = std::move(error)}));
  };
  auto failed = [&](const Error& error) -> Result<std::string> {
    announce("error", 0, 0, error.Message());
    return Fail(error);
  };

  std::string install = paths::Bin(job.kind, job.version);
  if (IsExecutable(paths::Join({install, job.program}))) {
    announce("done");
    return install;
  }
  // Known before anything is fetched: a build that cannot be verified is not downloaded at all.
  auto expected = job.expected_digest();
  if (!expected) return failed(expected.error());
  std::string root = paths::BinRoot(job.kind);
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return failed(Error(fmt::format("mkdir {}: {}", root, ec.message())));
  Leftovers leftovers{.file = paths::Join({root, ".download-" + NewID()})};
  int fd = ::open(leftovers.file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return failed(Error(fmt::format("create {}: {}", leftovers.file, std::strerror(errno))));

  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> sha(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(sha.get(), EVP_sha256(), nullptr);
  int64_t received = 0;
  int64_t total = -1;
  auto last_report = Clock::time_point{};
  net::Request request{.url = job.url, .headers = {net::kUserAgent}, .stay_on_https = true};
  auto too_large = [&] {
    std::string about = job.size_mb > 0 ? fmt::format(" for a build of about {} MB", job.size_mb) : "";
    return Failf("the download of {} {} is larger than expected (more than {} MB{}): not installed", job.kind,
                 job.version, job.max_bytes / kMiB, about);
  };
  auto status = net::Fetch(
      ctx, request,
      [&](std::string_view chunk) -> Result<void> {
        // Stopped at the record's size and a margin: a wrong or hostile server fills no disk.
        if (total > job.max_bytes || received + static_cast<int64_t>(chunk.size()) > job.max_bytes) return too_large();
        for (size_t done = 0; done < chunk.size();) {
          ssize_t n = ::write(fd, chunk.data() + done, chunk.size() - done);
          if (n < 0 && errno == EINTR) continue;
          if (n < 0) return Failf("write {}: {}", leftovers.file, std::strerror(errno));
          done += static_cast<size_t>(n);
        }
        EVP_DigestUpdate(sha.get(), chunk.data(), chunk.size());
        received += static_cast<int64_t>(chunk.size());
        if (Clock::now() - last_report > kProgressEvery) {
          last_report = Clock::now();
          announce("downloading", received, total);
        }
        return {};
      },
      [&](int64_t declared) { total = declared; });
  bool closed = ::close(fd) == 0;
  if (!status) return failed(status.error());
  if (*status != 200) return failed(Error(fmt::format("download failed: HTTP {}", *status)));
  if (!closed) return failed(Error(fmt::format("close {}: {}", leftovers.file, std::strerror(errno))));
  announce("downloading", received, total);

  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_len = 0;
  EVP_DigestFinal_ex(sha.get(), digest, &digest_len);
  std::string got = Hex(digest, digest_len);
  if (got != *expected) return failed(Error(job.mismatch(*expected, got)));

  announce("extracting");
  leftovers.folder = paths::Join({root, ".extract-" + NewID()});
  Result<void> unpacked;
  if (job.format == "tar.gz" || job.format == "tar.xz") {
    unpacked = ExtractTar(leftovers.file, leftovers.folder, job.strip);
  } else if (job.format == "zonky-jar") {
    unpacked = ExtractZonky(leftovers.file, leftovers.folder);
  } else if (job.format == "zip") {
    unpacked = ExtractZip(leftovers.file, leftovers.folder, job.strip);
  } else {
    unpacked = Failf("unknown archive format {:?}", job.format);
  }
  if (!unpacked) return failed(unpacked.error().Wrap("extract"));
  // The program that will be run is the file itself, not a link that could lead anywhere.
  if (std::string link = LinkOnPath(leftovers.folder, job.program); !link.empty()) {
    return failed(Error(fmt::format("{}: {} is a link", job.missing_program, link)));
  }
  if (!IsExecutable(paths::Join({leftovers.folder, job.program}))) return failed(Error(job.missing_program));
  fs::remove_all(install, ec);
  if (::rename(leftovers.folder.c_str(), install.c_str()) != 0) {
    return failed(Error(fmt::format("rename {}: {}", install, std::strerror(errno))));
  }
  leftovers.folder.clear();
  announce("done");
  return install;
}

Result<Installation> Manager::Download(const Context& ctx, std::string_view kind, std::string_view version) {
  auto driver = BRUME_TRY(Driver(kind));
  std::optional<engines::Download> found;
  for (const auto& d : driver->Downloads()) {
    if (d.version == version) found = d;
  }
  if (!found) return Failf("no download for {} {}", kind, version);
  const engines::Download record = *found;
  std::unique_lock lock(download_mu, std::try_to_lock);
  if (!lock.owns_lock()) return Fail("another download is in progress");

  std::string program = paths::Join({"bin", driver->ProcessName()});
  auto install = BRUME_TRY(impl_->Install(
      ctx, InstallJob{.kind = std::string(kind),
                      .version = std::string(version),
                      .url = record.url,
                      .format = record.format,
                      // Server archives keep the build under one top folder; the jar's payload does not.
                      .strip = record.format == "zonky-jar" ? 0 : 1,
                      .program = program,
                      .size_mb = record.sizeMb,
                      .max_bytes = DownloadCap(record.sizeMb),
                      .expected_digest = [&] { return ExpectedDigest(ctx, record); },
                      .mismatch =
                          [&](const std::string& expected, const std::string& got) {
                            return fmt::format(
                                "checksum mismatch for {} {}: expected {}, got {} — the download was not installed",
                                kind, version, expected, got);
                          },
                      .missing_program = "archive did not contain the expected server binary"}));
  return InstallationAt(*driver, paths::Join({install, "bin"}));
}

// The DuckDB command-line program's release archives, by version and processor. A digest is
// pinned once read from the publisher; until then the build cannot be verified and is refused.
const std::map<std::string, DuckAsset, std::less<>>& DuckAssets() {
  static const std::map<std::string, DuckAsset, std::less<>> assets = {
      {"2.0.1/amd64", {"/duckdb/duckdb/releases/download/v2.0.1/duckdb_cli-linux-amd64.zip", ""}},
      {"2.0.1/arm64", {"/duckdb/duckdb/releases/download/v2.0.1/duckdb_cli-linux-arm64.zip", ""}},
  };
  return assets;
}

void Manager::SetDuckDBHost(std::string host) {
  std::lock_guard lock(impl_->duck_mu_);
  impl_->duck_host_ = std::move(host);
}

#if defined(__aarch64__)
constexpr std::string_view kDuckArch = "arm64";
#else
constexpr std::string_view kDuckArch = "amd64";
#endif

std::string Manager::DuckDBUnavailable(std::string_view version) {
  auto it = DuckAssets().find(fmt::format("{}/{}", version, kDuckArch));
  if (it == DuckAssets().end()) return fmt::format("no DuckDB {} download for {}", version, kDuckArch);
  return IsDigest(it->second.sha256) ? "" : std::string(kNoChecksum);
}

Result<std::string> Manager::DownloadDuckDB(const Context& ctx, std::string_view version) {
  auto it = DuckAssets().find(fmt::format("{}/{}", version, kDuckArch));
  if (it == DuckAssets().end()) return Failf("no DuckDB {} download for {}", version, kDuckArch);
  std::string host;
  {
    std::lock_guard lock(impl_->duck_mu_);
    host = impl_->duck_host_;
  }
  return InstallDuckDB(ctx, version, host + it->second.url, it->second.sha256);
}

Result<std::string> Manager::InstallDuckDB(const Context& ctx, std::string_view version, const std::string& url,
                                           const std::string& sha256) {
  std::unique_lock lock(download_mu, std::try_to_lock);
  if (!lock.owns_lock()) return Fail("another download is in progress");
  auto install = BRUME_TRY(impl_->Install(
      ctx, InstallJob{.kind = "duckdb",
                      .version = std::string(version),
                      .url = url,
                      .format = url.ends_with(".zip") ? "zip" : "tar.gz",
                      .strip = 0,
                      .program = "duckdb",
                      .max_bytes = DownloadCap(0),
                      .expected_digest = [&]() -> Result<std::string> {
                        if (!IsDigest(sha256)) return Failf("cannot verify DuckDB {}: {}", version, kNoChecksum);
                        return Lower(sha256);
                      },
                      .mismatch =
                          [](const std::string&, const std::string& got) {
                            return fmt::format("DuckDB download failed its checksum (got {}); not installing it",
                                               got.substr(0, 12));
                          },
                      .missing_program = "archive did not contain the duckdb binary"}));
  return paths::Join({install, "duckdb"});
}

}  // namespace brume::engines
