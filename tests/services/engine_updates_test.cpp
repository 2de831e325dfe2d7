// The update check against a local HTTP server answering the release document, and the guard
// on external links.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "services/engine_updates.h"
#include "services/services.h"
#include "support/http_peer.h"
#include "support/scoped_env.h"
#include "support/servers.h"

namespace brume::servicestest {
namespace {

using namespace std::chrono_literals;

// The table fixes how forgiving the parser is. Outer blanks and one leading "v" are dropped, so "
// v1.2.3 " gives 1, 2, 3, while "vv1" still has a letter in front and gives all zeros. Missing
// parts count as 0, text from "-" or "+" on is ignored, and so is a fourth part. A part that is no
// number becomes 0 without stopping the rest: "1.x.3" gives 1, 0, 3.
TEST(SemverTest, Parse) {
  struct Case {
    const char* text;
    std::array<int, 3> want;
  } cases[] = {
      {"0.1.0", {0, 1, 0}},      {" v1.2.3 ", {1, 2, 3}},    {"1.2", {1, 2, 0}},   {"2", {2, 0, 0}},
      {"1.2.3-rc.1", {1, 2, 3}}, {"1.2.3+build", {1, 2, 3}}, {"1.x.3", {1, 0, 3}}, {"1.2.3.4", {1, 2, 3}},
      {"", {0, 0, 0}},           {"vv1", {0, 0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(services::ParseSemver(c.text), c.want) << c.text;
}

// The result is exactly -1, 0 or 1. Parts compare as numbers, not as text, so "0.10.0" is newer
// than "0.9.0". A suffix carries no weight: "0.1.0-beta" equals "0.1.0".
TEST(SemverTest, Compare) {
  struct Case {
    const char* a;
    const char* b;
    int want;
  } cases[] = {
      {"0.1.0", "0.1.0", 0},      {"v0.1.0", "0.1.0", 0}, {"0.1.1", "0.1.0", 1}, {"0.2", "0.1.0", 1},
      {"0.1.0-beta", "0.1.0", 0}, {"0.0.9", "0.1.0", -1}, {"1.0.0", "0.9.9", 1}, {"0.10.0", "0.9.0", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(services::CompareSemver(c.a, c.b), c.want) << c.a << " vs " << c.b;
}

// GoogleTest builds a new fixture for each test, so answers and recorded requests don't carry over
// from one test to the next. The peer is declared before the engine and is therefore destroyed
// after it.
class UpdateCheckTest : public ::testing::Test {
 protected:
  // Only the base address is replaced; the check adds the repository path itself, as the request
  // line tested below shows.
  void SetUp() override { engine_.release_api_ = peer_.Url(); }
  testing::HttpPeer peer_;
  services::EngineService engine_;
};

TEST_F(UpdateCheckTest, ReadsTheLatestRelease) {
  struct Case {
    std::string tag;
    std::string latest;
    // The shown version loses blanks and the "v" but keeps its suffix, while the comparison
    // ignores that suffix: "v0.1.0-rc1" is reported as "0.1.0-rc1" with no update. An empty tag
    // falls back to the running version.
    bool update;
  } cases[] = {
      {"v0.1.0", "0.1.0", false},  {"0.1.0", "0.1.0", false}, {"v0.1.0-rc1", "0.1.0-rc1", false},
      {" v0.2.0 ", "0.2.0", true}, {"0.1.1", "0.1.1", true},  {"", "0.1.0", false},
  };
  for (const auto& c : cases) {
    // The answer has to be in place before the check runs. Only the tag varies, so the remaining
    // fields must come through unchanged in each round.
    peer_.Answer(200, Json{{"tag_name", c.tag},
                           {"html_url", "https://example.test/r/1"},
                           {"body", "notes"},
                           {"published_at", "2026-01-02T03:04:05Z"},
                           {"assets", Json::array()}}
                          .dump());
    auto info = engine_.CheckForUpdates(Context());
    // This is an assertion because the lines after it dereference the result.
    ASSERT_TRUE(info) << info.error().Message();
    EXPECT_EQ(info->currentVersion, "0.1.0");
    EXPECT_EQ(info->latestVersion, c.latest) << c.tag;
    EXPECT_EQ(info->updateAvailable, c.update) << c.tag;
    EXPECT_EQ(info->releaseUrl, "https://example.test/r/1");
    EXPECT_EQ(info->releaseNotes, "notes");
    EXPECT_EQ(info->publishedAt, "2026-01-02T03:04:05Z");
  }
  // The last request stands for all rounds, since nothing in the request depends on the case.
  auto head = peer_.Requests().back();
  EXPECT_NE(head.find("GET /repos/brume-app/brume/releases/latest HTTP/1.1"), std::string::npos) << head;
  EXPECT_NE(head.find("Accept: application/vnd.github+json"), std::string::npos) << head;
  EXPECT_NE(head.find("User-Agent: Brume/0.1.0"), std::string::npos) << head;
}

TEST_F(UpdateCheckTest, Failures) {
  // A 404 is not an error: it yields a result without an update, carrying the running version and
  // the general releases page as its link.
  peer_.Answer(404, R"({"message":"Not Found"})");
  auto none = engine_.CheckForUpdates(Context());
  ASSERT_TRUE(none) << none.error().Message();
  EXPECT_FALSE(none->updateAvailable);
  EXPECT_EQ(none->latestVersion, "0.1.0");
  EXPECT_EQ(none->releaseUrl, "https://github.com/brume-app/brume/releases");

  peer_.Answer(500, "{}");
  auto status = engine_.CheckForUpdates(Context());
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().Message(), "GitHub returned HTTP 500");

  // Only the prefix is compared, because the rest of the message comes from the JSON parser.
  peer_.Answer(200, "{not json");
  auto malformed = engine_.CheckForUpdates(Context());
  ASSERT_FALSE(malformed);
  EXPECT_TRUE(malformed.error().Message().starts_with("decode release info: ")) << malformed.error().Message();

  // The caller's deadline bounds the request like the check's own limit does.
  peer_.Answer(200, R"({"tag_name":"v9.0.0"})", 60s);
  // The peer holds its answer for 60 seconds and the context ends after 300 ms, so the check must
  // fail with the deadline and never see the newer tag.
  auto [ctx, cancel] = WithTimeout(Context(), 300ms);
  auto started = std::chrono::steady_clock::now();
  auto slow = engine_.CheckForUpdates(ctx);
  ASSERT_FALSE(slow);
  // Thirty seconds leaves a slow machine ample room above 300 ms and is still half of the peer's
  // delay.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);  // not held until the answer
  EXPECT_EQ(slow.error().Message(), "could not reach GitHub: context deadline exceeded");
  // The error still matches the deadline sentinel although its message has been given a prefix.
  EXPECT_TRUE(slow.error().Is(kDeadlineExceeded));

  // Nothing is expected to listen on this loopback port, so connecting fails at once. This step
  // comes last because it turns the engine away from the peer.
  engine_.release_api_ = "http://127.0.0.1:1";
  auto refused = engine_.CheckForUpdates(Context());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Message().starts_with("could not reach GitHub: ")) << refused.error().Message();
}

TEST(OpenExternalURLTest, OnlyWebLinksReachTheOpener) {
  // A stand-in opener on PATH writes down what it was asked to open.
  testing::TempDir dir("brume-opener");
  auto log = dir.Path() / "opened.txt";
  auto opener = dir.Path() / "xdg-open";
  // The temporary stream closes at the end of this statement, so the script is complete before
  // anything runs it. It logs only its first argument, so a URL split at its blank would show up
  // as a shortened line.
  std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> " << log.string() << "\n";
  // The opener can only be started from PATH if it has the execute bit.
  std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
  // The directory goes in front so that this script is found before an installed opener.
  testing::ScopedEnv path("PATH", dir.Path().string() + ":" + getenv("PATH"));

  services::EngineService engine;
  struct Case {
    const char* url;
    bool opens;
  } cases[] = {
      {"  https://example.test/a b ", true},
      {"http://example.test", true},
      {"HTTPS://example.test", false},
      {"ftp://example.test", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto opened = engine.OpenExternalURL(c.url);
    EXPECT_EQ(bool(opened), c.opens) << c.url;
    if (!c.opens) {
      EXPECT_EQ(opened.error().Message(), "only http(s) URLs are allowed") << c.url;
    }
  }
  std::string want = "https://example.test/a b\nhttp://example.test\n";
  std::string got;
  // The opener may still be running after the call returns, so the log is read again every 10 ms
  // until it holds two full lines. After 30 seconds the loop gives up and the comparison below
  // fails, printing what was read.
  for (auto until = std::chrono::steady_clock::now() + 30s;
       std::count(got.begin(), got.end(), '\n') < 2 && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(10ms);
    std::ifstream in(log);
    got.assign(std::istreambuf_iterator<char>(in), {});
  }
  // Both runs may finish in either order.
  EXPECT_TRUE(got == want || got == "http://example.test\nhttps://example.test/a b\n") << got;
}

}  // namespace
}  // namespace brume::servicestest
