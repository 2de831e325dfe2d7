// Custom connection icons: images made in the test, processed through the bound picker and
// the processing function, and the scaling rule on small hand-made images.
#include <gtest/gtest.h>
#include <stb_image.h>
#include <stb_image_write.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/encoding.h"
#include "proc/process.h"
#include "services/connection_fixture.h"
#include "services/icons.h"

namespace brume::servicestest {
namespace {

using services::IconImage;

// A w x h RGBA image whose pixels come from fn(x, y) -> {r, g, b, a}.
template <class F>
IconImage MakeImage(int w, int h, F fn) {
  IconImage image{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 4)};
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      auto px = fn(x, y);
      std::copy(px.begin(), px.end(), &image.rgba[(static_cast<size_t>(y) * w + x) * 4]);
    }
  }
  return image;
}

void WriteBytes(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void AppendTo(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<size_t>(size));
}

std::string PNG(const IconImage& image) {
  std::string out;
  stbi_write_png_to_func(AppendTo, &out, image.width, image.height, 4, image.rgba.data(), image.width * 4);
  return out;
}

std::string JPEG(const IconImage& image) {
  std::string out;
  stbi_write_jpg_to_func(AppendTo, &out, image.width, image.height, 4, image.rgba.data(), 90);
  return out;
}

// A GIF of two colours (black, then green) with an uncompressed LZW stream: every pixel is a
// literal code and a clear code follows every 100 codes, so the codes stay 9 bits wide.
std::string GIF(int w, int h, const std::vector<bool>& green) {
  std::string out = "GIF89a";
  auto u16 = [&](int v) { out.push_back(static_cast<char>(v & 0xFF)), out.push_back(static_cast<char>(v >> 8)); };
  u16(w), u16(h);
  out += std::string("\xF0\x00\x00", 3);  // global colour table of 2 entries
  out += std::string("\x00\x00\x00\x00\xC0\x00", 6);
  out.push_back(',');
  u16(0), u16(0), u16(w), u16(h);
  out.push_back('\0');
  const int min_code_size = 8;  // literal codes 0..255, clear 256, end 257, 9-bit codes
  out.push_back(static_cast<char>(min_code_size));
  std::string data;
  uint32_t bits = 0;
  int nbits = 0;
  auto emit = [&](int code) {
    bits |= static_cast<uint32_t>(code) << nbits;
    nbits += 9;
    while (nbits >= 8) {
      data.push_back(static_cast<char>(bits & 0xFF));
      bits >>= 8;
      nbits -= 8;
    }
  };
  emit(256);
  for (size_t i = 0; i < green.size(); ++i) {
    if (i > 0 && i % 100 == 0) emit(256);
    emit(green[i] ? 1 : 0);
  }
  emit(257);
  if (nbits > 0) data.push_back(static_cast<char>(bits & 0xFF));
  for (size_t i = 0; i < data.size(); i += 255) {
    std::string block = data.substr(i, 255);
    out.push_back(static_cast<char>(block.size()));
    out += block;
  }
  out.push_back('\0');
  out.push_back(';');
  return out;
}

// The image inside a PNG data URL.
IconImage DecodeURL(const std::string& url) {
  const std::string prefix = "data:image/png;base64,";
  EXPECT_EQ(url.substr(0, prefix.size()), prefix);
  auto png = Base64Decode(url.substr(prefix.size()));
  EXPECT_TRUE(png);
  int w = 0, h = 0, n = 0;
  stbi_uc* pixels = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(png->data()), static_cast<int>(png->size()),
                                          &w, &h, &n, 4);
  EXPECT_NE(pixels, nullptr);
  IconImage image{w, h, {}};
  if (pixels != nullptr) image.rgba.assign(pixels, pixels + static_cast<size_t>(w) * h * 4);
  stbi_image_free(pixels);
  return image;
}

const uint8_t* Pixel(const IconImage& image, int x, int y) {
  return &image.rgba[(static_cast<size_t>(y) * image.width + x) * 4];
}

class ConnectionIcons : public ::testing::Test {
 protected:
  std::string File(const std::string& name, std::string_view bytes) {
    std::string path = (root_.Home() / name).string();
    WriteBytes(path, bytes);
    return path;
  }
  DataRoot root_;
};

TEST_F(ConnectionIcons, WideTransparentPNGBecomesA128x32IconThroughThePicker) {
  // Left half transparent, right half opaque red.
  IconImage image = MakeImage(1024, 256, [](int x, int) {
    return x < 512 ? std::array<uint8_t, 4>{0, 255, 0, 0} : std::array<uint8_t, 4>{255, 0, 0, 255};
  });
  const std::string path = File("wide.PNG", PNG(image));  // the extension is compared in lower case
  root_.Dialogs().Answer(path);
  auto url = root_.Call("PickConnectionIcon");
  ASSERT_TRUE(url) << url.error().Message();
  const auto& opened = root_.Dialogs().opened.back();
  EXPECT_EQ(opened.title, "Choose Connection Icon");
  ASSERT_EQ(opened.filters.size(), 1u);
  EXPECT_EQ(opened.filters[0].name, "Images");
  EXPECT_EQ(opened.filters[0].patterns, "*.png;*.jpg;*.jpeg;*.webp;*.gif;*.heic");

  const std::string text = *url;
  EXPECT_LE(text.size(), services::kIconMaxURLLength);
  IconImage icon = DecodeURL(text);
  ASSERT_EQ(icon.width, 128);
  ASSERT_EQ(icon.height, 32);
  const uint8_t* left = Pixel(icon, 10, 16);
  EXPECT_EQ(left[3], 0);
  EXPECT_EQ(left[0] + left[1] + left[2], 0);  // a fully transparent box averages to black
  const uint8_t* right = Pixel(icon, 100, 16);
  EXPECT_EQ(std::vector<int>(right, right + 4), (std::vector<int>{255, 0, 0, 255}));

  // The stored icon field accepts it.
  store::Connection c = PostgresConnection("With icon");
  c.icon = text;
  EXPECT_TRUE(root_.Call("SaveConnection", {Json(c)}));

  // A cancelled picker gives the empty text.
  auto cancelled = root_.Call("PickConnectionIcon");
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(*cancelled, "");
}

TEST_F(ConnectionIcons, SizesAndFormats) {
  auto solid = [](int, int) { return std::array<uint8_t, 4>{10, 20, 30, 255}; };
  struct Case {
    std::string name;
    std::string bytes;
    int width;
    int height;
  };
  std::vector<Case> cases = {
      {"small.png", PNG(MakeImage(100, 50, solid)), 100, 50},
      {"line.png", PNG(MakeImage(1000, 1, solid)), 128, 1},
      {"tall.jpeg", JPEG(MakeImage(64, 256, solid)), 32, 128},
      {"photo.jpg", JPEG(MakeImage(40, 30, solid)), 40, 30},
      {"anim.gif", GIF(300, 150, std::vector<bool>(size_t{300} * 150, true)), 128, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto url = services::ProcessConnectionIcon(File(c.name, c.bytes));
    ASSERT_TRUE(url) << url.error().Message();
    IconImage icon = DecodeURL(*url);
    EXPECT_EQ(icon.width, c.width);
    EXPECT_EQ(icon.height, c.height);
  }

  // The GIF's palette survives: green, opaque.
  IconImage gif = DecodeURL(*services::ProcessConnectionIcon(File("g.gif", GIF(4, 2, std::vector<bool>(8, true)))));
  EXPECT_EQ(std::vector<int>(Pixel(gif, 1, 1), Pixel(gif, 1, 1) + 4), (std::vector<int>{0, 0xC0, 0, 255}));
}

// WebP and HEIC, which the built-in decoders cannot read, come through the system's image
// converter; a name that looks like an option or a coder prefix is still only the file.
TEST_F(ConnectionIcons, WebPAndHeicThroughTheSystemConverter) {
  auto halves = [](int x, int) {
    return x < 100 ? std::array<uint8_t, 4>{230, 20, 20, 255} : std::array<uint8_t, 4>{20, 20, 230, 255};
  };
  const std::string source = File("source.png", PNG(MakeImage(200, 100, halves)));
  for (const char* name : {"photo.webp", "photo.heic", "-density 1 x.webp", "msl:odd.HEIF"}) {
    SCOPED_TRACE(name);
    const std::string target = (root_.Home() / name).string();
    // The fixture is made by the same converter, from a PNG the test wrote itself.
    auto made = Spawn(Command{.path = "/usr/bin/convert", .args = {source, target}}, SpawnOptions{});
    ASSERT_TRUE(made) << made.error().Message();
    ASSERT_TRUE(WaitChild(*made).Ok());
    auto url = services::ProcessConnectionIcon(target);
    ASSERT_TRUE(url) << url.error().Message();
    IconImage icon = DecodeURL(*url);
    ASSERT_EQ(icon.width, 128);
    ASSERT_EQ(icon.height, 64);
    const uint8_t* left = Pixel(icon, 20, 32);
    const uint8_t* right = Pixel(icon, 108, 32);
    EXPECT_GT(left[0], 180);  // lossy, so only near the colours written
    EXPECT_LT(left[2], 80);
    EXPECT_GT(right[2], 180);
    EXPECT_LT(right[0], 80);
  }
}

TEST_F(ConnectionIcons, Refusals) {
  std::filesystem::create_directory(root_.Home() / "folder.png");
  const std::string huge_png = PNG(MakeImage(9000, 2, [](int, int) { return std::array<uint8_t, 4>{0, 0, 0, 255}; }));
  struct Case {
    std::string path;
    std::string error;  // exact, or the start when it ends in "…"
  };
  std::vector<Case> cases = {
      {File("logo.svg", "<svg/>"), "SVG images aren't supported — please choose a PNG, JPEG, WebP, GIF, or HEIC image"},
      {File("logo.SVGZ", "x"), "SVG images aren't supported — please choose a PNG, JPEG, WebP, GIF, or HEIC image"},
      {File("README", "x"), "unsupported image format \"\" — use PNG, JPEG, WebP, GIF, or HEIC"},
      {File("logo.BMP", "x"), "unsupported image format \".bmp\" — use PNG, JPEG, WebP, GIF, or HEIC"},
      {(root_.Home() / "v1.2" / "README").string(),
       "unsupported image format \"\" — use PNG, JPEG, WebP, GIF, or HEIC"},
      {(root_.Home() / "folder.png").string(), "please choose an image file"},
      {File("empty.png", ""), "image file is empty"},
      {File("big.png", std::string(5 * 1024 * 1024 + 1, 'x')), "image is 5.0 MB (max 5 MB)"},
      {File("wide.png", huge_png), "image dimensions 9000x2 exceed 8192px limit"},
      {File("photo.webp", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16)), "could not read image: …"},
      {File("broken.png", "\x89PNG\r\n\x1a\n not really"), "could not read image: …"},
      {(root_.Home() / "missing.png").string(), "stat …"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto url = services::ProcessConnectionIcon(c.path);
    ASSERT_FALSE(url);
    if (c.error.ends_with("…")) {
      std::string prefix = c.error.substr(0, c.error.size() - std::string("…").size());
      EXPECT_EQ(url.error().Message().substr(0, prefix.size()), prefix) << url.error().Message();
    } else {
      EXPECT_EQ(url.error().Message(), c.error);
    }
  }
}

TEST(IconScaling, AlphaWeightedAverage) {
  // A half-transparent red pixel and an opaque blue one in one box: two to one toward blue.
  IconImage pair = MakeImage(2, 1, [](int x, int) {
    return x == 0 ? std::array<uint8_t, 4>{255, 0, 0, 128} : std::array<uint8_t, 4>{0, 0, 255, 255};
  });
  IconImage one = services::DownscaleIcon(pair, 1);
  ASSERT_EQ(one.width, 1);
  ASSERT_EQ(one.height, 1);
  EXPECT_EQ(one.rgba[0], 85);
  EXPECT_EQ(one.rgba[1], 0);
  EXPECT_EQ(one.rgba[2], 170);
  EXPECT_NEAR(one.rgba[3], 191.5, 0.6);

  // Unchanged when it already fits.
  IconImage small = MakeImage(3, 2, [](int x, int y) { return std::array<uint8_t, 4>{uint8_t(x), uint8_t(y), 7, 9}; });
  IconImage same = services::DownscaleIcon(small, 3);
  EXPECT_EQ(same.rgba, small.rgba);

  // Uneven boxes: 5 -> 2 columns cover 0..2 and 2..4 (ceil), each averaged on its own.
  IconImage row = MakeImage(5, 1, [](int x, int) { return std::array<uint8_t, 4>{uint8_t(x * 50), 0, 0, 255}; });
  IconImage two = services::DownscaleIcon(row, 2);
  ASSERT_EQ(two.width, 2);
  EXPECT_EQ(two.rgba[0], 50);   // (0 + 50 + 100) / 3
  EXPECT_EQ(two.rgba[4], 150);  // (100 + 150 + 200) / 3
}

}  // namespace
}  // namespace brume::servicestest
