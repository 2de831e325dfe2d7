// Build downloads: fetch, digest check, unpacking beside the install folder, then the swap.
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <memory>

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

// The digest the archive must have: the pinned one, else the first digest in the publisher's
// checksum file, which is trusted only over HTTPS.
Result<std::string> ExpectedDigest(const Context& ctx, const Download& record) {
  if (IsDigest(record.sha256)) return Lower(record.sha256);
  if (!record.checksumUrl.starts_with("https://")) {
    return Failf("cannot verify {} {}: no checksum is known for this build", record.engine, record.version);
  }
  auto response = BRUME_TRY_CTX(net::Get(ctx, net::Request{.url = record.checksumUrl}), "fetch checksum");
  if (response.status != 200) return Failf("fetch checksum: HTTP {}", response.status);
  std::string_view body = response.body;
  size_t at = 0;
  while (at < body.size()) {
    while (at < body.size() && !std::isxdigit(static_cast<unsigned char>(body[at]))) at++;
    size_t end = at;
    while (end < body.size() && std::isxdigit(static_cast<unsigned char>(body[end]))) end++;
    if (IsDigest(body.substr(at, end - at))) return Lower(std::string(body.substr(at, end - at)));
    at = end;
  }
  return Failf("cannot verify {} {}: the checksum file holds no SHA-256 digest", record.engine, record.version);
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

}  // namespace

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

  auto& m = *impl_;
  auto announce = [&](std::string phase, int64_t received = 0, int64_t total = 0, std::string error = "") {
    m.Emit("engine:download", Json(DownloadProgress{.engine = std::string(kind),
                                                    .version = std::string(version),
                                                    .phase = std::move(phase),
                                                    .received = received,
                                                    .total = total,
                                                    .error = std::move(error)}));
  };
  auto failed = [&](const Error& error) -> Result<Installation> {
    announce("error", 0, 0, error.message());
    return Fail(error);
  };
  auto installation_at = [&](const std::string& bin_dir) {
    return Installation{.engine = std::string(kind),
                        .version = BinaryVersion(paths::Join({bin_dir, driver->ProcessName()})),
                        .major = std::string(version),
                        .binDir = bin_dir,
                        .source = "brume"};
  };

  std::string install = paths::Bin(kind, version);
  if (IsExecutable(paths::Join({install, "bin", driver->ProcessName()}))) {
    announce("done");
    return installation_at(paths::Join({install, "bin"}));
  }

  std::string root = paths::BinRoot(kind);
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return failed(Error(fmt::format("mkdir {}: {}", root, ec.message())));
  Leftovers leftovers{.file = paths::Join({root, ".download-" + NewID()})};
  int fd = ::open(leftovers.file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return failed(Error(fmt::format("create {}: {}", leftovers.file, std::strerror(errno))));

  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> sha(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(sha.get(), EVP_sha256(), nullptr);
  int64_t received = 0;
  auto last_report = Clock::time_point{};
  auto status = net::Fetch(ctx, net::Request{.url = record.url}, [&](std::string_view chunk) -> Result<void> {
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
      announce("downloading", received, -1);
    }
    return {};
  });
  bool closed = ::close(fd) == 0;
  if (!status) return failed(status.error());
  if (*status != 200) return failed(Error(fmt::format("download failed: HTTP {}", *status)));
  if (!closed) return failed(Error(fmt::format("close {}: {}", leftovers.file, std::strerror(errno))));
  announce("downloading", received, -1);

  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_len = 0;
  EVP_DigestFinal_ex(sha.get(), digest, &digest_len);
  auto expected = ExpectedDigest(ctx, record);
  if (!expected) return failed(expected.error());
  std::string got = Hex(digest, digest_len);
  if (got != *expected) {
    return failed(Error(fmt::format("checksum mismatch for {} {}: expected {}, got {} — the download was not installed",
                                    kind, version, *expected, got)));
  }

  announce("extracting");
  leftovers.folder = paths::Join({root, ".extract-" + NewID()});
  Result<void> unpacked;
  if (record.format == "tar.gz") {
    unpacked = ExtractTarGz(leftovers.file, leftovers.folder, 1);
  } else if (record.format == "zonky-jar") {
    unpacked = ExtractZonky(leftovers.file, leftovers.folder);
  } else if (record.format == "zip") {
    unpacked = ExtractZip(leftovers.file, leftovers.folder, 1);
  } else {
    unpacked = Failf("unknown archive format {:?}", record.format);
  }
  if (!unpacked) return failed(unpacked.error().Wrap("extract"));
  if (!IsExecutable(paths::Join({leftovers.folder, "bin", driver->ProcessName()}))) {
    return failed(Error("archive did not contain the expected server binary"));
  }
  fs::remove_all(install, ec);
  if (::rename(leftovers.folder.c_str(), install.c_str()) != 0) {
    return failed(Error(fmt::format("rename {}: {}", install, std::strerror(errno))));
  }
  leftovers.folder.clear();
  announce("done");
  return installation_at(paths::Join({install, "bin"}));
}

}  // namespace brume::engines
