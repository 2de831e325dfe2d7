// The update check of EngineService: asks the release host for the latest release, on demand.
#include "services/engine_updates.h"

#include <charconv>

#include <fmt/format.h>

#include "base/encoding.h"
#include "net/http.h"
#include "services/registry.h"
#include "services/services.h"
#include "shell/opener.h"

namespace brume::services {
namespace {

// Bounds the release request through the context derived in CheckForUpdates.
constexpr auto kUpdateTimeout = std::chrono::seconds(8);

// Trims first so that " v1.2.0" becomes "1.2.0"; one lower-case v is removed, no more. The result
// is a view into the caller's text and must not outlive it.
std::string_view StripV(std::string_view text) {
  text = TrimSpace(text);
  if (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  return text;
}

std::string DefaultReleasesPage() { return fmt::format("https://github.com/{}/brume/releases", kReleaseOwner); }

}  // namespace

// "v1.10.0-rc.1" is cut to "1.10.0" and gives {1, 10, 0}; "2.x" gives {2, 0, 0}. Missing parts
// keep their 0, and anything after a third dot is not read.
std::array<int, 3> ParseSemver(std::string_view text) {
  text = StripV(text);
  text = text.substr(0, text.find_first_of("-+"));
  std::array<int, 3> parts{0, 0, 0};
  for (int& part : parts) {
    size_t dot = text.find('.');
    std::string_view piece = text.substr(0, dot);
    int value = 0;
    auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    // The whole piece has to be a number: "3a" stops at the a and counts as 0, as does a value too
    // large for int.
    part = (ec == std::errc() && end == piece.data() + piece.size()) ? value : 0;
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return parts;
}

// Compares numbers, not text: 0.10.0 is newer than 0.9.0, which a string comparison would turn
// round. The first differing part decides.
int CompareSemver(std::string_view a, std::string_view b) {
  auto x = ParseSemver(a), y = ParseSemver(b);
  for (size_t i = 0; i < 3; ++i) {
    if (x[i] != y[i]) return x[i] > y[i] ? 1 : -1;
  }
  return 0;
}

// The answer starts out as "current version, no update", so a 404 or a release without a tag can
// return it as it stands.
Result<UpdateInfo> EngineService::CheckForUpdates(const Context& ctx) {
  UpdateInfo info{.currentVersion = std::string(kAppVersion),
                  .latestVersion = std::string(kAppVersion),
                  .releaseUrl = releases_page_.empty() ? DefaultReleasesPage() : releases_page_};
  auto [limited, cancel] = WithTimeout(ctx, kUpdateTimeout);
  std::string api = release_api_.empty() ? std::string(kReleaseAPIBase) : release_api_;
  net::Request request{
      .url = fmt::format("{}/repos/{}/brume/releases/latest", api, kReleaseOwner),
      .headers = {{"Accept", "application/vnd.github+json"}, {"User-Agent", fmt::format("Brume/{}", kAppVersion)}}};
  auto response = net::Get(limited, request);
  // Called before the response is looked at, so that each return below leaves the timeout already
  // released.
  cancel();
  if (!response) return Fail(response.error().Wrap("could not reach GitHub"));
  if (response->status == 404) return info;  // no release yet
  if (response->status != 200) return Failf("GitHub returned HTTP {}", response->status);
  // The false argument turns off exceptions: malformed JSON comes back as a discarded value,
  // tested next.
  Json doc = Json::parse(response->body, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return Fail("decode release info: not a JSON object");
  // A field that is absent or not a string, such as a null body, reads as empty text.
  auto text = [&](const char* key) {
    auto it = doc.find(key);
    return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  std::string tag(StripV(text("tag_name")));
  if (!tag.empty()) {
    info.latestVersion = tag;
    // Tag "v0.2.0" against 0.1.0 compares as 1 and sets the flag; "0.1.0-beta" compares as 0 and
    // leaves it false.
    info.updateAvailable = CompareSemver(tag, kAppVersion) > 0;
  }
  if (std::string url = text("html_url"); !url.empty()) info.releaseUrl = url;
  info.releaseNotes = text("body");
  info.publishedAt = text("published_at");
  return info;
}

Result<void> EngineService::OpenExternalURL(const std::string& url) {
  std::string_view link = TrimSpace(url);
  if (!link.starts_with("https://") && !link.starts_with("http://")) return Fail("only http(s) URLs are allowed");
  return shell::StartOpener(std::string(link));
}

BRUME_BOUND_METHODS(engine_updates) {
  shell::Bind(bridge, "EngineService", "CheckForUpdates", s.engine, &EngineService::CheckForUpdates);
  shell::Bind(bridge, "EngineService", "OpenExternalURL", s.engine, &EngineService::OpenExternalURL);
}

}  // namespace brume::services
