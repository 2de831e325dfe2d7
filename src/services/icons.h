// Custom connection icons: an image file turned into a small PNG data URL that fits the
// connection's icon field.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace brume::services {

inline constexpr int64_t kIconMaxFileBytes = int64_t{5} * 1024 * 1024;
inline constexpr int kIconMaxDimension = 8192;
inline constexpr int kIconSide = 128;
inline constexpr int kIconSecondSide = 96;
inline constexpr size_t kIconMaxURLLength = 131072;

// Non-premultiplied 8-bit red, green, blue and alpha, rows top to bottom.
struct IconImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;
};

// The data URL of the image file at path, scaled to at most 128 pixels (96 when that is too
// long).
Result<std::string> ProcessConnectionIcon(const std::string& path);

// Decodes PNG, JPEG and GIF (first frame); other formats need the system's converter.
Result<IconImage> DecodeIconImage(std::string_view bytes, const std::string& path);

// Scales the longest side down to max_side with an alpha-weighted area average; smaller
// images come back unchanged.
IconImage DownscaleIcon(const IconImage& image, int max_side);

// The image as a PNG file at the best compression.
Result<std::string> EncodeIconPNG(const IconImage& image);

}  // namespace brume::services
