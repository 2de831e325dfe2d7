// Build downloads from a local HTTP peer serving archives made here.
#include <fmt/ranges.h>

#include <random>

#include "archives.h"
#include "engines/discover.h"
#include "engines/extract.h"
#include "fixture.h"
#include "support/http_peer.h"
#include "support/https_peer.h"
#include "support/scoped_env.h"

namespace brume::engines::test {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// The stand-in engine with download records of our choosing.
class DownloadDriver : public FakeDriver {
 public:
  // The records stay fixed for the driver's life; a test changes what is on offer by registering
  // another driver.
  explicit DownloadDriver(std::vector<engines::Download> records) : records_(std::move(records)) {}
  std::vector<engines::Download> Downloads() const override { return records_; }
  // Like the real drivers: builds in the download folder whose server reports a version,
  // with the major of its first number.
  std::vector<Installation> Discover() const override {
    // Without a dot find() returns npos and substr() keeps the whole text; "1.0.0" gives "1".
    return DiscoverBuilds("fake", "fake-server", {},
                          [](std::string_view v) { return std::string(v.substr(0, v.find('.'))); });
  }

 private:
  std::vector<engines::Download> records_;
};

class DownloadTest : public EnginesTest {
 protected:
  // A build archive with the stand-in server program under its top folder.
  std::string Build(std::vector<Entry> extra = {}, const std::string& kind = "tar.gz") {
    // The archive lies in the home folder itself, outside the engine's download folder, so
    // DownloadFolder() does not list it. Later calls of the same kind reuse the file name, which
    // is why callers get the bytes and not the path.
    std::string file = paths::Join({home_->Path().string(), "build." + kind});
    std::vector<Entry> entries = {{"fake-1.0/bin/fake-server", 'f', "#!/bin/sh\necho fake-server 1.0.0\n", 0755}};
    entries.insert(entries.end(), extra.begin(), extra.end());
    WriteArchive(file, entries, kind);
    return ReadFile(file);
  }

  void Offer(const std::string& sha256, const std::string& format = "tar.gz", const std::string& checksum_url = "",
             int size_mb = 0) {
    // A later registration takes the place of the earlier one, so one test can offer several
    // records in turn.
    manager_->Register(
        std::make_shared<DownloadDriver>(std::vector<engines::Download>{{.engine = "fake",
                                                                         .version = "1.0",
                                                                         .label = "Fake 1.0",
                                                                         .url = peer_.Url() + "/fake-1.0.tar.gz",
                                                                         .format = format,
                                                                         .sizeMb = size_mb,
                                                                         .sha256 = sha256,
                                                                         .checksumUrl = checksum_url}}));
  }

  // Events pile up over the whole test, from all its downloads. Tests with more than one download
  // therefore look at the last entry or compare counts.
  std::vector<DownloadProgress> Progress() {
    std::vector<DownloadProgress> out;
    for (const auto& e : emitter_.Events()) {
      if (e.name == "engine:download") out.push_back(e.payload.get<DownloadProgress>());
    }
    return out;
  }

  std::vector<std::string> Phases() {
    std::vector<std::string> out;
    for (const auto& p : Progress()) {
      // Repeated reports of one phase fold into one entry, since the number of "downloading"
      // reports depends on how the body happens to arrive.
      if (out.empty() || out.back() != p.phase) out.push_back(p.phase);
    }
    return out;
  }

  // Nothing but finished install folders in the engine's download folder.
  std::vector<std::string> DownloadFolder() {
    std::vector<std::string> out;
    std::error_code ec;
    // With the error code a folder that does not exist reads as empty, so a failed first download
    // needs no special case. The sort afterwards is needed because directory order is unspecified.
    for (const auto& e : fs::directory_iterator(paths::BinRoot("fake"), ec)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }

  testing::HttpPeer peer_;
};

TEST_F(DownloadTest, InstallsAVerifiedBuildWithProgress) {
  // Incompressible filler, so that the body arrives in more than one piece.
  std::mt19937 random(7);
  // 2 << 20 is 2 MiB. The fixed seed gives the same bytes, and so the same digest, on every run.
  std::string filler(2 << 20, '\0');
  for (auto& c : filler) c = static_cast<char>(random());
  std::string archive = Build({{"fake-1.0/share/filler", 'f', filler}});
  peer_.Answer(200, archive);
  Offer(Sha256(archive));
  auto installed = manager_->Download(Context::Background(), "fake", "1.0");
  // The streamed message is evaluated only when the assertion fails, so error() is not called on a
  // success.
  ASSERT_TRUE(installed) << installed.error().Message();
  // The archive's top folder is dropped on the way: fake-1.0/bin/fake-server ends up as
  // bin/fake-server in the folder named after the requested version, 1.0.
  EXPECT_EQ(installed->binDir, paths::Join({paths::Bin("fake", "1.0"), "bin"}));
  EXPECT_EQ(installed->source, "brume");
  // This comes from running the installed program, which echoes 1.0.0; the record only says 1.0.
  EXPECT_EQ(installed->version, "1.0.0");
  EXPECT_EQ(installed->major, "1");  // as discovery names it, not the version asked for
  // The publisher sees who downloads.
  ASSERT_FALSE(peer_.Requests().empty());
  EXPECT_NE(peer_.Requests().front().find("\r\nUser-Agent: Brume/0.1 (+database manager)\r\n"), std::string::npos)
      << peer_.Requests().front();
  EXPECT_TRUE(IsExecutable(paths::Join({installed->binDir, "fake-server"})));
  EXPECT_EQ(Phases(), (std::vector<std::string>{"downloading", "extracting", "done"}));
  // Every report carries the declared length; the counts grow to it.
  auto progress = Progress();
  auto size = static_cast<int64_t>(archive.size());
  std::vector<int64_t> received;
  for (const auto& p : progress) {
    if (p.phase != "downloading") continue;
    EXPECT_EQ(p.total, size);
    // back() on an empty vector is undefined, so the first report has nothing to be compared with.
    if (!received.empty()) {
      EXPECT_GE(p.received, received.back());
    }
    received.push_back(p.received);
  }
  // A partial first count and a full last count can only both hold with at least two reports.
  ASSERT_GE(received.size(), 2u);
  EXPECT_GT(received.front(), 0);
  EXPECT_LT(received.front(), size);
  EXPECT_EQ(received.back(), size);
  // The exact list also shows that no temporary folder or archive stayed beside the build.
  EXPECT_EQ(DownloadFolder(), std::vector<std::string>{"1.0"});

  // Installed already: nothing is fetched again.
  size_t requests = peer_.Requests().size();
  ASSERT_TRUE(manager_->Download(Context::Background(), "fake", "1.0"));
  EXPECT_EQ(peer_.Requests().size(), requests);
}

// A build whose server program does not run is not handed out as installed.
TEST_F(DownloadTest, BinariesThatDoNotRunAreReported) {
  std::string file = paths::Join({home_->Path().string(), "broken.tar.gz"});
  // The archive is well formed and its digest right, so the download passes every step up to
  // running the program, which exits with 1 and prints no version.
  WriteArchive(file, {{"fake-1.0/bin/fake-server", 'f', "#!/bin/sh\nexit 1\n", 0755}});
  std::string archive = ReadFile(file);
  peer_.Answer(200, archive);
  Offer(Sha256(archive));
  auto installed = manager_->Download(Context::Background(), "fake", "1.0");
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().Message(), "downloaded binaries failed to run");
}

// Builds that cannot be verified are offered as unavailable, with the reason.
TEST(UnverifiableReason, NamesBuildsWithoutAnythingToCheck) {
  struct Case {
    std::string sha256, checksum_url, reason;
  };
  // A build can be checked with a full digest of 64 hex digits or with a checksum file over HTTPS.
  // "abc" is too short to be a digest, and a checksum file over plain HTTP counts as none, because
  // it could be altered on the way just like the archive.
  const Case cases[] = {
      {std::string(64, 'a'), "", ""},
      {"", "https://downloads.example/x.tgz.sha256", ""},
      {"", "", "no checksum is known for this build"},
      {"", "http://downloads.example/x.tgz.sha256", "no checksum is known for this build"},
      {"abc", "", "no checksum is known for this build"},
  };
  for (const Case& c : cases) {
    // Only these two fields are set; the others keep their defaults and play no part in the
    // answer.
    EXPECT_EQ(UnverifiableReason(engines::Download{.sha256 = c.sha256, .checksumUrl = c.checksum_url}), c.reason)
        << c.sha256 << " " << c.checksum_url;
  }
  // 2.0.1 is a known release without a digest, while 0.1 is no known release at all. The second
  // message names the processor, so the expected text is chosen when the test is compiled.
  EXPECT_EQ(Manager::DuckDBUnavailable("2.0.1"), "no checksum is known for this build");
  EXPECT_EQ(Manager::DuckDBUnavailable("0.1"), fmt::format("no DuckDB 0.1 download for {}",
#if defined(__aarch64__)
                                                           "arm64"
#else
                                                           "amd64"
#endif
                                                           ));
}

// MySQL's Linux tarballs are xz-compressed.
TEST_F(DownloadTest, InstallsAnXzCompressedTarball) {
  std::string archive = Build({}, "tar.xz");
  peer_.Answer(200, archive);
  // The record's URL still ends in .tar.gz, so it is the format field, not the file name, that
  // must select the unpacking.
  Offer(Sha256(archive), "tar.xz");
  auto installed = manager_->Download(Context::Background(), "fake", "1.0");
  ASSERT_TRUE(installed) << installed.error().Message();
  EXPECT_TRUE(IsExecutable(paths::Join({installed->binDir, "fake-server"})));
  EXPECT_EQ(DownloadFolder(), std::vector<std::string>{"1.0"});
}

TEST_F(DownloadTest, FailuresInstallNothingAndLeaveNoTemporaryFiles) {
  std::string good = Build();
  // The name resolves to ../escape, one level above the folder being unpacked into.
  std::string hostile = Build({{"fake-1.0/../../escape", 'f', "x"}});
  // The server program is a link (to a file inside the build): not what is run.
  std::string linked = [&] {
    std::string file = paths::Join({home_->Path().string(), "linked.tar.gz"});
    // A link's target is read from the link's own folder, so ../share/fake-server reaches a
    // program that exists and runs. The build is thus refused for the link itself, not for a
    // broken target.
    WriteArchive(file, {{"fake-1.0/share/fake-server", 'f', "#!/bin/sh\necho fake-server 1.0.0\n", 0755},
                        {"fake-1.0/bin/fake-server", 'l', "../share/fake-server"}});
    return ReadFile(file);
  }();
  // A valid archive that unpacks without trouble but has no bin/fake-server.
  std::string empty = [&] {
    std::string file = paths::Join({home_->Path().string(), "empty.tar.gz"});
    WriteArchive(file, {{"fake-1.0/share/readme", 'f', "x"}});
    return ReadFile(file);
  }();
  // Most cases carry the digest of the very body they serve, so the download gets past the
  // checksum and fails at the later step being tested. The server error case pairs status 500 with
  // a digest that does not fit its body: the status must be reported, not a mismatch.
  struct Case {
    std::string name;
    int status;
    std::string body;
    std::string sha256;
    std::string checksum_url;
    std::string error;
  };
  std::vector<Case> cases = {
      {"wrong digest", 200, good, std::string(64, 'a'), "",
       fmt::format("checksum mismatch for fake 1.0: expected {}, got {} — the download was not installed",
                   std::string(64, 'a'), Sha256(good))},
      {"no digest known", 200, good, "", "", "cannot verify fake 1.0: no checksum is known for this build"},
      {"checksum file over plain HTTP", 200, good, "", "http://127.0.0.1:1/sum",
       "cannot verify fake 1.0: no checksum is known for this build"},
      {"server error", 500, "oops", Sha256(good), "", "download failed: HTTP 500"},
      {"hostile archive", 200, hostile, Sha256(hostile), "", "extract: illegal path in archive: fake-1.0/../../escape"},
      {"no server program", 200, empty, Sha256(empty), "", "archive did not contain the expected server binary"},
      {"server program is a link", 200, linked, Sha256(linked), "",
       "archive did not contain the expected server binary: bin/fake-server is a link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    peer_.Answer(c.status, c.body);
    Offer(c.sha256, "tar.gz", c.checksum_url);
    // The events of earlier cases are still there. Without this count the previous case's error
    // could pass for this one's.
    size_t events_before = Progress().size();
    size_t requests_before = peer_.Requests().size();
    auto installed = manager_->Download(Context::Background(), "fake", "1.0");
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().Message(), c.error);
    // A build that cannot be verified is not even fetched.
    if (c.error.starts_with("cannot verify")) {
      EXPECT_EQ(peer_.Requests().size(), requests_before);
    }
    auto progress = Progress();
    ASSERT_GT(progress.size(), events_before);
    EXPECT_EQ(progress.back().phase, "error");
    EXPECT_EQ(progress.back().error, c.error);
    // This also keeps the cases independent: a build left behind by one would be returned to the
    // next without any download.
    EXPECT_TRUE(DownloadFolder().empty()) << fmt::format("{}", DownloadFolder());
    EXPECT_FALSE(fs::exists(fs::path(paths::Root()).parent_path() / "escape"));
  }
  // The driver lists only version 1.0, so there is no record to download from.
  EXPECT_EQ(manager_->Download(Context::Background(), "fake", "9.9").error().Message(), "no download for fake 9.9");
}

// A download stops once it passes the record's size and a margin, before the digest is known.
TEST_F(DownloadTest, StopsPastTheRecordsSize) {
  std::mt19937 random(11);
  // 24 MiB of random bytes hardly compress, so the archive stays well above the 18 MB limit of the
  // first offer and fits the second.
  std::string filler(24 << 20, '\0');
  for (auto& c : filler) c = static_cast<char>(random());
  std::string archive = Build({{"fake-1.0/share/filler", 'f', filler}});
  peer_.Answer(200, archive);
  // The digest is the right one, so nothing but the size can refuse this build. A record of 1 MB
  // gives a limit of 18 MB, so the margin is far larger than the record itself.
  Offer(Sha256(archive), "tar.gz", "", 1);
  auto installed = manager_->Download(Context::Background(), "fake", "1.0");
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().Message(),
            "the download of fake 1.0 is larger than expected (more than 18 MB for a build of about 1 MB): not "
            "installed");
  // 18 << 20 is 18,874,368 bytes. Not even the last report may pass the limit, which shows that
  // the transfer was cut off and not merely judged at the end.
  for (const auto& p : Progress()) EXPECT_LE(p.received, int64_t{18} << 20);
  EXPECT_TRUE(DownloadFolder().empty()) << fmt::format("{}", DownloadFolder());

  // The same build with its size known installs.
  Offer(Sha256(archive), "tar.gz", "", 25);
  auto fits = manager_->Download(Context::Background(), "fake", "1.0");
  EXPECT_TRUE(fits) << fits.error().Message();
}

// Over real TLS, with a test authority trusted for the test: the publisher's checksum file is
// read first, then the archive is fetched, checked against it and installed.
TEST_F(DownloadTest, VerifiesAgainstAChecksumFileOverHttps) {
  auto certs = testing::MakeTestCertificates(home_->Path() / "certs");
  ASSERT_TRUE(certs) << certs.error().Message();
  testing::HttpsPeer peer(*certs);
  ASSERT_TRUE(peer.Ok());
  std::string archive = Build();
  peer.Route("/fake-1.0.tar.gz", 200, archive);
  // The usual checksum line: the digest, two spaces and the file name. The list in several.sha256
  // uses the other common form, with " *" before the name.
  peer.Route("/good.sha256", 200, Sha256(archive) + "  fake-1.0.tar.gz\n");
  peer.Route("/other.sha256", 200, std::string(64, 'b') + "  fake-1.0.tar.gz\n");
  // The right digest follows 200 KB of spaces. Reading the whole file would find it and install
  // the build, so only the 64 KB limit can make this case fail.
  peer.Route("/huge.sha256", 200, std::string(200 << 10, ' ') + Sha256(archive) + "  fake-1.0.tar.gz\n");
  // A publisher's list for several builds: the archive's line is not the first.
  peer.Route("/several.sha256", 200,
             std::string(64, 'b') + "  fake-0.9.tar.gz\n" + Sha256(archive) + " *fake-1.0.tar.gz\n" +
                 std::string(64, 'c') + "  fake-1.1.tar.gz\n");
  // Both digests belong to other builds. Taking the first one would give a misleading mismatch
  // instead of saying that the archive is not listed.
  peer.Route("/others.sha256", 200,
             std::string(64, 'b') + "  fake-0.9.tar.gz\n" + std::string(64, 'c') + "  fake-1.1.tar.gz\n");
  peer.Route("/no-digest.sha256", 200, "fake-1.0.tar.gz: see the release notes\n");
  // No sha256 is set here, which leaves the checksum file as the only source of the digest.
  auto offer = [&](const std::string& checksum) {
    manager_->Register(
        std::make_shared<DownloadDriver>(std::vector<engines::Download>{{.engine = "fake",
                                                                         .version = "1.0",
                                                                         .label = "Fake 1.0",
                                                                         .url = peer.Url() + "/fake-1.0.tar.gz",
                                                                         .format = "tar.gz",
                                                                         .checksumUrl = peer.Url() + checksum}}));
  };
  // error is compared as a prefix, because the end of the TLS failure message comes from the TLS
  // library and may differ between systems.
  struct Case {
    std::string name, checksum, ca, error;
  } cases[] = {
      {"other digest", "/other.sha256", certs->ca_cert.string(),
       fmt::format("checksum mismatch for fake 1.0: expected {}, got {} — the download was not installed",
                   std::string(64, 'b'), Sha256(archive))},
      {"no checksum file", "/missing.sha256", certs->ca_cert.string(), "fetch checksum: HTTP 404"},
      {"checksum file of 200 KB", "/huge.sha256", certs->ca_cert.string(),
       "fetch checksum: the checksum file is larger than 64 KB"},
      {"several entries, none for the archive", "/others.sha256", certs->ca_cert.string(),
       "cannot verify fake 1.0: the checksum file has no entry for fake-1.0.tar.gz"},
      {"no digest in the file", "/no-digest.sha256", certs->ca_cert.string(),
       "cannot verify fake 1.0: the checksum file holds no SHA-256 digest"},
      // Nobody vouches for the server: the system's authorities do not know the test CA.
      {"untrusted server", "/good.sha256", "", "fetch checksum: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The variable lives for one round of the loop, so the untrusted case does not inherit the
    // authority of the case before it. An empty ca stands for no value.
    testing::ScopedEnv trust("SSL_CERT_FILE", c.ca.empty() ? std::nullopt : std::optional<std::string>(c.ca));
    offer(c.checksum);
    auto installed = manager_->Download(Context::Background(), "fake", "1.0");
    ASSERT_FALSE(installed);
    EXPECT_TRUE(installed.error().Message().starts_with(c.error)) << installed.error().Message();
    EXPECT_TRUE(DownloadFolder().empty()) << fmt::format("{}", DownloadFolder());
  }

  testing::ScopedEnv trust("SSL_CERT_FILE", certs->ca_cert.string());
  // The peer keeps the requests of all the cases above; only those from here on belong to the
  // successful download.
  size_t before = peer.Requests().size();
  offer("/several.sha256");
  auto installed = manager_->Download(Context::Background(), "fake", "1.0");
  ASSERT_TRUE(installed) << installed.error().Message();
  EXPECT_TRUE(IsExecutable(paths::Join({installed->binDir, "fake-server"})));
  // Both iterators below must come from the same vector, so one copy is taken first.
  auto requests = peer.Requests();
  EXPECT_EQ(std::vector<std::string>(requests.begin() + static_cast<long>(before), requests.end()),
            (std::vector<std::string>{"GET /several.sha256", "GET /fake-1.0.tar.gz"}));
  EXPECT_EQ(Phases().back(), "done");
  EXPECT_EQ(DownloadFolder(), std::vector<std::string>{"1.0"});
}

// What is fetched over TLS is not handed to a plain-HTTP server by a redirect; HTTPS to HTTPS is followed.
TEST_F(DownloadTest, RedirectsMustStayOnHttps) {
  auto certs = testing::MakeTestCertificates(home_->Path() / "certs");
  ASSERT_TRUE(certs) << certs.error().Message();
  testing::HttpsPeer peer(*certs);
  ASSERT_TRUE(peer.Ok());
  testing::ScopedEnv trust("SSL_CERT_FILE", certs->ca_cert.string());
  std::string archive = Build();
  peer_.Answer(200, archive);  // the plain-HTTP server, serving the right archive and digest
  peer.Route("/fake-1.0.tar.gz", 200, archive);
  peer.Route("/good.sha256", 200, Sha256(archive) + "  fake-1.0.tar.gz\n");
  // These redirects lead to a server that is up and would answer, so a refusal can only be due to
  // the change from HTTPS to HTTP.
  peer.Redirect("/to-http.tar.gz", peer_.Url() + "/fake-1.0.tar.gz");
  peer.Redirect("/to-http.sha256", peer_.Url() + "/good.sha256");
  peer.Redirect("/to-https.tar.gz", peer.Url() + "/fake-1.0.tar.gz");
  // The "fetch checksum: " prefix tells which of the two fetches was refused. The case that
  // succeeds must stay last: once 1.0 is installed, a further download would return it without
  // fetching anything.
  struct Case {
    std::string name, archive, checksum, error;
  } cases[] = {
      {"archive redirected to HTTP", "/to-http.tar.gz", "/good.sha256",
       fmt::format("refused a redirect that leaves HTTPS (to {}/fake-1.0.tar.gz)", peer_.Url())},
      {"checksum redirected to HTTP", "/fake-1.0.tar.gz", "/to-http.sha256",
       fmt::format("fetch checksum: refused a redirect that leaves HTTPS (to {}/good.sha256)", peer_.Url())},
      {"archive redirected to HTTPS", "/to-https.tar.gz", "/good.sha256", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    manager_->Register(
        std::make_shared<DownloadDriver>(std::vector<engines::Download>{{.engine = "fake",
                                                                         .version = "1.0",
                                                                         .label = "Fake 1.0",
                                                                         .url = peer.Url() + c.archive,
                                                                         .format = "tar.gz",
                                                                         .checksumUrl = peer.Url() + c.checksum}}));
    auto installed = manager_->Download(Context::Background(), "fake", "1.0");
    if (!c.error.empty()) {
      ASSERT_FALSE(installed);
      EXPECT_EQ(installed.error().Message(), c.error);
      // The interface learns of failures through the event, so it must carry the same text as the
      // returned error.
      EXPECT_EQ(Progress().back().error, c.error);
      EXPECT_TRUE(DownloadFolder().empty()) << fmt::format("{}", DownloadFolder());
    } else {
      ASSERT_TRUE(installed) << installed.error().Message();
      EXPECT_TRUE(IsExecutable(paths::Join({installed->binDir, "fake-server"})));
    }
  }
  // Holds for all the cases together: the redirect is refused before a connection to the plain
  // server is used, not after its answer has been read.
  EXPECT_TRUE(peer_.Requests().empty());
}

TEST_F(DownloadTest, CancelledAndConcurrentDownloads) {
  std::string archive = Build();
  // The delayed answer keeps the first download busy long enough for the second to run into it.
  // The same delay later outlasts the 300 ms deadline.
  peer_.Answer(200, archive, milliseconds(1500));
  Offer(Sha256(archive));

  // A placeholder for the thread to overwrite. It is read only after join(), which makes the
  // thread's write visible here.
  Result<Installation> first = Fail("not run");
  std::thread slow([&] { first = manager_->Download(Context::Background(), "fake", "1.0"); });
  // Once the peer has seen a request the first download is surely under way. Without this wait the
  // second call could win the race and be the one that runs.
  ASSERT_TRUE(WaitUntil([&] { return !peer_.Requests().empty(); }));
  // The second call is turned away at once and does not queue behind the first.
  auto second = manager_->Download(Context::Background(), "fake", "1.0");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().Message(), "another download is in progress");
  slow.join();
  ASSERT_TRUE(first) << first.error().Message();

  // With the build still in place the next call would return it straight away and there would be
  // nothing to cancel.
  fs::remove_all(paths::Bin("fake", "1.0"));
  auto [ctx, cancel] = WithTimeout(Context::Background(), milliseconds(300));
  auto cancelled = manager_->Download(ctx, "fake", "1.0");
  cancel();
  ASSERT_FALSE(cancelled);
  // The cause must stay recognisable by its kind, whatever text is put around it, so that callers
  // can tell a timeout from a failed download.
  EXPECT_TRUE(cancelled.error().Is(kDeadlineExceeded)) << cancelled.error().Message();
  EXPECT_EQ(Progress().back().phase, "error");
  EXPECT_TRUE(DownloadFolder().empty()) << fmt::format("{}", DownloadFolder());
}

}  // namespace
}  // namespace brume::engines::test

namespace brume::engines::test {
namespace {

// Reuses the peer and the event helpers of the engine downloads. The program comes as a zip
// without a top folder and is installed through calls of its own, not through a driver.
class DuckDBInstallTest : public DownloadTest {
 protected:
  // The program zipped at the archive's top level, as the release ships it.
  std::string Release() {
    std::string file = paths::Join({home_->Path().string(), "duckdb.zip"});
    WriteArchive(file, {{"duckdb", 'f', "#!/bin/sh\necho v2.0.1\n", 0755}}, "zip");
    return ReadFile(file);
  }
};

TEST_F(DuckDBInstallTest, InstallsTheProgramOnceAndChecksItsDigest) {
  std::string zip = Release();
  peer_.Answer(200, zip);
  std::string url = peer_.Url() + "/duckdb_cli-linux-amd64.zip";

  // It has the full length of a digest, so the zip is fetched and compared before it is refused.
  // The message quotes only the first 12 digits of the digest that was found.
  std::string wrong(64, '0');
  auto refused = manager_->InstallDuckDB(Context::Background(), "2.0.1", url, wrong);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(),
            fmt::format("DuckDB download failed its checksum (got {}); not installing it", Sha256(zip).substr(0, 12)));
  // A folder left here could make the next call take the version as installed.
  EXPECT_FALSE(fs::exists(paths::Bin("duckdb", "2.0.1")));
  auto unknown = manager_->InstallDuckDB(Context::Background(), "2.0.1", url, "");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Message(), "cannot verify DuckDB 2.0.1: no checksum is known for this build");

  auto installed = manager_->InstallDuckDB(Context::Background(), "2.0.1", url, Sha256(zip));
  ASSERT_TRUE(installed) << installed.error().Message();
  // The program sits directly in the version's folder, with no bin folder between, just as it lies
  // at the top of the zip.
  EXPECT_EQ(*installed, paths::Join({paths::Bin("duckdb", "2.0.1"), "duckdb"}));
  EXPECT_TRUE(IsExecutable(*installed));
  std::vector<std::string> left;
  // No error code is passed, so a missing folder throws and fails the test; after an install it
  // must exist.
  for (const auto& e : fs::directory_iterator(paths::BinRoot("duckdb"))) left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"2.0.1"});

  // Again: only "done", and no request.
  size_t requests = peer_.Requests().size();
  size_t events = Progress().size();
  auto again = manager_->InstallDuckDB(Context::Background(), "2.0.1", url, Sha256(zip));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *installed);
  EXPECT_EQ(peer_.Requests().size(), requests);
  auto progress = Progress();
  // Exactly one more event means that neither "downloading" nor "extracting" was reported for a
  // version already in place.
  ASSERT_EQ(progress.size(), events + 1);
  EXPECT_EQ(progress.back().phase, "done");
  EXPECT_EQ(progress.back().engine, "duckdb");

  // A zip without the program.
  std::string other = paths::Join({home_->Path().string(), "other.zip"});
  WriteArchive(other, {{"README", 'f', "x"}}, "zip");
  std::string other_zip = ReadFile(other);
  peer_.Answer(200, other_zip);
  // 2.0.1 is installed by now and would be returned without opening this zip, so another version
  // is asked for. The digest matches, which leaves the content as the only reason to fail.
  auto missing = manager_->InstallDuckDB(Context::Background(), "2.0.2", url, Sha256(other_zip));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "archive did not contain the duckdb binary");
}

TEST_F(DuckDBInstallTest, ReleaseTableAndHost) {
  // A version outside the release table fails on the lookup, so no host has to be set for this
  // call.
  EXPECT_EQ(manager_->DownloadDuckDB(Context::Background(), "1.0.0").error().Message(),
            "no DuckDB 1.0.0 download for amd64");
  // The listed release's digest is not pinned yet, so it is refused before anything is fetched.
  std::string zip = Release();
  peer_.Answer(200, zip);
  // With the host pointing at the local peer, a wrongly made request would show up in its list
  // instead of going out to the internet.
  manager_->SetDuckDBHost(peer_.Url());
  auto result = manager_->DownloadDuckDB(Context::Background(), "2.0.1");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Message(), "cannot verify DuckDB 2.0.1: no checksum is known for this build");
  EXPECT_TRUE(peer_.Requests().empty());
  EXPECT_FALSE(fs::exists(paths::Bin("duckdb", "2.0.1")));
}

}  // namespace
}  // namespace brume::engines::test
