// The on-demand update check of EngineService and its version comparison.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "base/json.h"

namespace brume::services {

inline constexpr std::string_view kAppVersion = "0.1.0";
// The release host and the repository's owner are settings of the build.
inline constexpr std::string_view kReleaseAPIBase = "https://api.github.com";
inline constexpr std::string_view kReleaseOwner = "brume-app";

struct UpdateInfo {
  std::string currentVersion;
  std::string latestVersion;
  bool updateAvailable = false;
  std::string releaseUrl;
  std::string releaseNotes;
  std::string publishedAt;
};
BRUME_JSON(UpdateInfo, currentVersion, latestVersion, updateAvailable, releaseUrl, releaseNotes, publishedAt)

// Major, minor and patch; pre-release and build suffixes are ignored, a part that is not a
// number counts as 0.
std::array<int, 3> ParseSemver(std::string_view text);
// 1 when a is newer than b, -1 when older, 0 when the three numbers are equal.
int CompareSemver(std::string_view a, std::string_view b);

}  // namespace brume::services
