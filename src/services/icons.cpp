/*
 * Turns an image file chosen for a connection into a PNG data URL of limited length.
 * ProcessConnectionIcon drives the work: it checks name and size, reads the bytes, has them
 * decoded to RGBA, then shrinks and encodes them, with a second, separate size if the first URL is
 * too long. Decoding tries stb_image first and falls back to the system converter, whose PNG goes
 * through the same built-in decoder. Dimension limits are checked before pixels are decoded, and
 * the pixel buffer stays four bytes per pixel without row padding throughout.
 */
#include "services/icons.h"

#include <stb_image.h>
#include <stb_image_write.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <iterator>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "base/encoding.h"
#include "base/files.h"
#include "base/strings.h"
#include "proc/process.h"

namespace brume::services {

namespace {

// These 22 characters count towards kIconMaxURLLength too.
constexpr std::string_view kDataURLPrefix = "data:image/png;base64,";

// The extension from the file name's last ".", lower-cased; "" without one.
std::string IconExtension(std::string_view path) {
  // Only the part after the last slash is searched, so "/a.b/icon" has no extension although its
  // folder has a dot.
  const size_t slash = path.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  if (dot == std::string_view::npos) return "";
  std::string ext(name.substr(dot));
  // The unsigned char parameter matters: std::tolower is undefined for negative char values, which
  // bytes of a UTF-8 name can be.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext;
}

// The limit itself is allowed. Zero or negative sizes pass here and are caught in
// ProcessConnectionIcon.
Result<void> CheckDimensions(int width, int height) {
  if (width > kIconMaxDimension || height > kIconMaxDimension) {
    return Failf("image dimensions {}x{} exceed {}px limit", width, height, kIconMaxDimension);
  }
  return {};
}

// The image, when the built-in decoders read it; fails only for too large dimensions.
Result<std::optional<IconImage>> DecodeBuiltIn(std::string_view bytes) {
  const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
  const int length = static_cast<int>(bytes.size());
  int width = 0;
  int height = 0;
  int channels = 0;
  // Reads the header only, so a small file that declares huge dimensions is refused before its
  // pixels are allocated. An empty optional means "not readable here" and lets the caller try the
  // converter; an error ends the decoding.
  if (stbi_info_from_memory(data, length, &width, &height, &channels) == 0) return std::nullopt;
  BRUME_CHECK(CheckDimensions(width, height));
  // The 4 forces RGBA output whatever the file holds; channels receives the file's own count and
  // is not used.
  stbi_uc* pixels = stbi_load_from_memory(data, length, &width, &height, &channels, 4);
  if (pixels == nullptr) return std::nullopt;
  IconImage image{width, height, {}};
  // The cast comes first so that the product is computed in size_t, not int. The pixels are copied
  // because stb owns its buffer, freed next.
  image.rgba.assign(pixels, pixels + static_cast<size_t>(width) * height * 4);
  stbi_image_free(pixels);
  return image;
}

// The system's image converter (ImageMagick), called by its full path.
constexpr const char* kConverter = "/usr/bin/convert";
// Longer than the converter's own 15-second limit below, which should therefore end a slow
// conversion first.
constexpr auto kConvertLimit = std::chrono::seconds(20);

// Formats the built-in decoders cannot read (WebP, HEIC) go through the system's converter:
// no shell, fixed arguments, the file named with its coder so that nothing in the name is
// read as an option or another coder, resources and time bounded; its PNG is decoded here.
Result<IconImage> ConvertWithSystemTool(const std::string& path) {
  const std::string ext = IconExtension(path);
  // Only these extensions get a coder; a .png, .jpg or .gif that stb could not read ends here as
  // damaged.
  const char* coder = ext == ".webp" ? "webp" : ext == ".heic" || ext == ".heif" ? "heic" : nullptr;
  if (coder == nullptr) return Fail("could not read image: the file is damaged or not in the format its name says");
  if (::access(kConverter, X_OK) != 0)
    return Fail("could not read image: no image converter is available on this system");
  const std::string side = std::to_string(kIconMaxDimension);
  // For "/tmp/a.webp" the input argument is "webp:/tmp/a.webp[0]", where [0] takes the first frame
  // only. "png32:-" writes an RGBA PNG to standard output, which RunCapture collects.
  Command command{.path = kConverter,
                  .args = {"-limit",
                           "time",
                           "15",
                           "-limit",
                           "memory",
                           "256MiB",
                           "-limit",
                           "map",
                           "512MiB",
                           "-limit",
                           "disk",
                           "0",
                           "-limit",
                           "width",
                           side,
                           "-limit",
                           "height",
                           side,
                           fmt::format("{}:{}[0]", coder, path),
                           "-strip",
                           "png32:-"},
                  .env = std::vector<std::string>{"PATH=/usr/bin:/bin", "MAGICK_THREAD_LIMIT=1"}};
  auto png = RunCapture(command, kConvertLimit);
  if (!png || png->empty()) return Fail("could not read image: the image converter could not read it");
  // Decoding the output here applies the dimension check to it as well.
  auto image = BRUME_TRY(DecodeBuiltIn(*png));
  if (!image) return Fail("could not read image: the image converter could not read it");
  return std::move(*image);
}

// Takes the full image each time, so a smaller side is scaled from the original pixels.
Result<std::string> IconDataURL(const IconImage& image, int side) {
  auto png = EncodeIconPNG(DownscaleIcon(image, side));
  if (!png) return Wrap(png.error(), "encode icon png");
  return std::string(kDataURLPrefix) + Base64Encode(*png);
}

}  // namespace

// Path must name the file the bytes came from, since the converter reads the file again. Too large
// dimensions return at once, without a converter run.
Result<IconImage> DecodeIconImage(std::string_view bytes, const std::string& path) {
  auto image = BRUME_TRY(DecodeBuiltIn(bytes));
  if (image) return std::move(*image);
  return ConvertWithSystemTool(path);
}

// Averages the source pixels under each target pixel, weighted by alpha. The image is not
// enlarged: one that already fits is returned as a copy. For 400x200 and max_side 100 the scale is
// 0.25, giving 100x50 with steps of 4.
IconImage DownscaleIcon(const IconImage& image, int max_side) {
  const int width = image.width;
  const int height = image.height;
  if (max_side >= width && max_side >= height) return image;
  const double scale = static_cast<double>(max_side) / std::max(width, height);
  // At least 1 keeps thin images alive: 1000x3 scaled to 100 would round its height of 0.3 to 0.
  const int w = std::max(1, static_cast<int>(std::lround(width * scale)));
  const int h = std::max(1, static_cast<int>(std::lround(height * scale)));
  const double step_x = static_cast<double>(width) / w;
  const double step_y = static_cast<double>(height) / h;

  // The half-open source range for target index i. With step 2.5, index 0 covers 0 to 3 and index
  // 1 covers 2 to 5, so a border pixel counts in both. A range has at least one pixel, which keeps
  // count above zero.
  auto span = [](int i, double step, int limit) {
    int from = static_cast<int>(std::floor(i * step));
    int to = std::min(limit, static_cast<int>(std::ceil((i + 1) * step)));
    if (to <= from) to = from + 1;
    return std::pair{from, to};
  };
  auto to_byte = [](double v) { return static_cast<uint8_t>(std::clamp<long>(std::lround(v), 0, 255)); };

  IconImage out{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 4)};
  for (int y = 0; y < h; ++y) {
    auto [y0, y1] = span(y, step_y, height);
    for (int x = 0; x < w; ++x) {
      auto [x0, x1] = span(x, step_x, width);
      double sum_a = 0, sum_r = 0, sum_g = 0, sum_b = 0;
      int count = 0;
      for (int sy = y0; sy < y1; ++sy) {
        const uint8_t* px = &image.rgba[(static_cast<size_t>(sy) * width + x0) * 4];
        for (int sx = x0; sx < x1; ++sx, px += 4) {
          // Weighting by alpha keeps the hidden colour of transparent pixels out of the edges. An
          // opaque red and a fully transparent green pixel average to pure red with alpha 128.
          const double a = px[3] / 255.0;
          sum_a += a;
          sum_r += a * px[0];
          sum_g += a * px[1];
          sum_b += a * px[2];
          ++count;
        }
      }
      uint8_t* dst = &out.rgba[(static_cast<size_t>(y) * w + x) * 4];
      // Fully transparent areas skip the division by zero and keep the zeros the buffer was
      // created with.
      if (sum_a > 0) {
        dst[0] = to_byte(sum_r / sum_a);
        dst[1] = to_byte(sum_g / sum_a);
        dst[2] = to_byte(sum_b / sum_a);
      }
      // Alpha is divided by the pixel count, unlike the colours, which are divided by the summed
      // alpha.
      dst[3] = to_byte(sum_a / count * 255.0);
    }
  }
  return out;
}

Result<std::string> EncodeIconPNG(const IconImage& image) {
  // The compression level is a global of stb_image_write; call_once keeps simultaneous first calls
  // from writing it together.
  static std::once_flag best_compression;
  std::call_once(best_compression, [] { stbi_write_png_compression_level = 9; });
  std::string png;
  // Has no captures so that it converts to the C callback stb expects; the target string arrives
  // through context.
  auto sink = [](void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<size_t>(size));
  };
  // The last argument is the row length in bytes, and rgba must hold width * height * 4 bytes.
  if (stbi_write_png_to_func(sink, &png, image.width, image.height, 4, image.rgba.data(), image.width * 4) == 0) {
    return Fail("the PNG encoder failed");
  }
  return png;
}

// Name and file size are checked before anything is read, so refused files cost little.
Result<std::string> ProcessConnectionIcon(const std::string& path) {
  const std::string ext = IconExtension(path);
  if (ext == ".svg" || ext == ".svgz") {
    return Fail("SVG images aren't supported — please choose a PNG, JPEG, WebP, GIF, or HEIC image");
  }
  static constexpr std::string_view kAccepted[] = {".png", ".gif", ".jpg", ".jpeg", ".webp", ".heic", ".heif"};
  if (std::find(std::begin(kAccepted), std::end(kAccepted), ext) == std::end(kAccepted)) {
    return Fail("unsupported image format " + Quote(ext) + " — use PNG, JPEG, WebP, GIF, or HEIC");
  }

  // stat follows symbolic links, so a link to a folder is refused as a folder.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return Fail(ErrnoError("stat", path, errno));
  if (S_ISDIR(info.st_mode)) return Fail("please choose an image file");
  if (info.st_size == 0) return Fail("image file is empty");
  if (info.st_size > kIconMaxFileBytes) {
    return Failf("image is {:.1f} MB (max 5 MB)", static_cast<double>(info.st_size) / 1048576.0);
  }

  const std::string bytes = BRUME_TRY(ReadFileBytes(path));
  IconImage image = BRUME_TRY(DecodeIconImage(bytes, path));
  // Must precede the scaling, which divides by the longer side.
  if (image.width <= 0 || image.height <= 0) return Fail("image has zero dimensions");
  BRUME_CHECK(CheckDimensions(image.width, image.height));

  std::string url = BRUME_TRY(IconDataURL(image, kIconSide));
  // Base64 makes 4 characters of 3 bytes: a 30000-byte PNG gives 40000 plus the prefix. The length
  // is known only after encoding, hence try and retry.
  if (url.size() <= kIconMaxURLLength) return url;
  url = BRUME_TRY(IconDataURL(image, kIconSecondSide));
  if (url.size() <= kIconMaxURLLength) return url;
  return Fail("encoded icon image is too large — try a simpler or smaller image");
}

}  // namespace brume::services
