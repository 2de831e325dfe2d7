// Hostile files for the importer: property lists whose nesting or expanded size is bounded,
// in the XML and the binary format alike; a bad file at a tool's own path costs nothing but
// its count; and only regular files of bounded size are read.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "importer/importer.h"
#include "importer/importer_fixture.h"
#include "importer/plist.h"
#include "support/scoped_env.h"
#include "support/servers.h"

namespace brume::importer {
namespace {

namespace fs = std::filesystem;

// A binary property list built object by object; references are four bytes wide.
class Bplist {
 public:
  size_t Array(const std::vector<size_t>& refs) { return Add(Container(0xA0, refs)); }
  size_t Dict(const std::vector<std::pair<size_t, size_t>>& entries) {
    std::vector<size_t> refs;
    for (const auto& e : entries) refs.push_back(e.first);
    std::string bytes = Container(0xD0, refs);
    for (const auto& e : entries) bytes += Ref(e.second);
    return Add(std::move(bytes));
  }
  size_t Ascii(std::string_view text) { return Add(Head(0x50, text.size()) + std::string(text)); }
  size_t True() { return Add(std::string(1, '\x09')); }

  std::string Bytes(size_t top) const {
    std::string out = "bplist00";
    std::vector<uint64_t> offsets;
    for (const auto& o : objects_) {
      offsets.push_back(out.size());
      out += o;
    }
    uint64_t table = out.size();
    for (uint64_t off : offsets) out += Be(off, 8);
    out += std::string(6, '\0');
    out += '\x08';  // offset size
    out += '\x04';  // reference size
    out += Be(objects_.size(), 8) + Be(top, 8) + Be(table, 8);
    return out;
  }

 private:
  static std::string Be(uint64_t v, int n) {
    std::string out;
    for (int i = n - 1; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
    return out;
  }
  static std::string Head(uint8_t marker, size_t count) {
    if (count < 15) return std::string(1, static_cast<char>(marker | count));
    return std::string(1, static_cast<char>(marker | 0x0F)) + "\x13" + Be(count, 8);
  }
  static std::string Ref(size_t index) { return Be(index, 4); }
  std::string Container(uint8_t marker, const std::vector<size_t>& refs) {
    std::string out = Head(marker, refs.size());
    for (size_t r : refs) out += Ref(r);
    return out;
  }
  size_t Add(std::string bytes) {
    objects_.push_back(std::move(bytes));
    return objects_.size() - 1;
  }
  std::vector<std::string> objects_;
};

std::string Nested(int depth, std::string_view open, std::string_view close) {
  std::string out;
  for (int i = 0; i < depth; ++i) out += open;
  for (int i = 0; i < depth; ++i) out += close;
  return out;
}

// A property list whose root is nested `depth` deep (the root counts as one level).
std::string DeepXML(int depth, std::string_view open = "<array>", std::string_view close = "</array>") {
  return "<?xml version=\"1.0\"?><plist version=\"1.0\">" + Nested(depth, open, close) + "</plist>";
}

// Arrays nested `depth` deep, built from the innermost (empty) one out.
std::string DeepBinary(int depth) {
  Bplist b;
  size_t next = b.Array({});
  for (int i = 1; i < depth; ++i) next = b.Array({next});
  return b.Bytes(next);
}

// Each array holds the one before it twice: 2^levels values from a few hundred bytes.
std::string SharedBinary(int levels) {
  Bplist b;
  size_t last = b.True();
  for (int i = 0; i < levels; ++i) last = b.Array({last, last});
  return b.Bytes(last);
}

// One string of `size` bytes referenced `times` times from the root array.
std::string RepeatedStringBinary(size_t size, size_t times) {
  Bplist b;
  size_t text = b.Ascii(std::string(size, 'x'));
  return b.Bytes(b.Array(std::vector<size_t>(times, text)));
}

// The first object is an array whose one element is itself.
std::string SelfReferringBinary() {
  Bplist b;
  return b.Bytes(b.Array({0}));
}

// A list of `count` TablePlus entries whose values are all the same dictionary.
std::string SharedEntriesBinary(size_t count) {
  Bplist b;
  size_t entry = b.Dict({{b.Ascii("ID"), b.Ascii("one")}, {b.Ascii("Driver"), b.Ascii("PostgreSQL")}});
  return b.Bytes(b.Array(std::vector<size_t>(count, entry)));
}

class PlistLimits : public ::testing::Test {
 protected:
  testing::TempDir home_{"brume-plist-limits"};
  testing::ScopedEnv env_{"HOME", home_.Path().string()};

  std::string File(std::string_view name, std::string_view bytes) {
    fs::path p = home_.Path() / name;
    WriteText(p, bytes);
    return p.string();
  }
};

TEST_F(PlistLimits, NestingAndExpansionAreBounded) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string error;  // a part of the error; empty: read, with `count` candidates
    size_t count = 0;
  } cases[] = {
      {"XML 256 levels", DeepXML(256), ""},
      {"XML 257 levels", DeepXML(257), "nested more than 256 levels"},
      {"XML arrays 20,000 deep", DeepXML(20000), "nested more than 256 levels"},
      {"XML dicts 20,000 deep", DeepXML(20000, "<dict><key>k</key>", "</dict>"), "nested more than 256 levels"},
      {"XML 100,000 comments", "<plist>" + Nested(100000, "<!---->", "") + "<array/></plist>", ""},
      {"XML 300,000 values", "<plist><array>" + Nested(300000, "<true/>", "") + "</array></plist>",
       "expands to more than 200000 values"},
      {"binary 256 levels", DeepBinary(256), ""},
      {"binary 257 levels", DeepBinary(257), "nested more than 256 levels"},
      {"binary 100,000 deep", DeepBinary(100000), "nested more than 256 levels"},
      {"binary list that holds itself", SelfReferringBinary(), "nested more than 256 levels"},
      {"binary shared references, 2^40 values", SharedBinary(40), "expands to more than"},
      {"binary 1 MB string referenced 2,000 times", RepeatedStringBinary(1 << 20, 2000), "expands to more than 32 MB"},
      {"binary 1 MB string referenced 10 times", RepeatedStringBinary(1 << 20, 10), ""},
      {"binary entry shared by 500 entries", SharedEntriesBinary(500), "", 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ScanSource(kBg, "file", File("picked.plist", c.bytes));
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(got->size(), c.count);
      continue;
    }
    ASSERT_FALSE(got);
    const std::string& message = got.error().Message();
    EXPECT_NE(message.find(c.error), std::string::npos) << message;
    const bool binary = c.bytes.starts_with("bplist");
    EXPECT_TRUE(message.starts_with(binary ? "convert binary plist: " : "parse TablePlus plist: ")) << message;
  }
}

TEST_F(PlistLimits, XMLReaderDepthTable) {
  struct Case {
    std::string xml;
    bool ok;
  } cases[] = {
      {DeepXML(1), true},
      {DeepXML(255), true},
      {DeepXML(256), true},
      {DeepXML(257), false},
      {DeepXML(128, "<dict><key>a</key>", "</dict>"), true},
      {DeepXML(300, "<dict><key>a</key>", "</dict>"), false},
      // A value without a key is skipped, not decoded: it may nest deeper, as nothing of it is kept.
      {"<plist><dict>" + Nested(1000, "<x>", "</x>") + "</dict></plist>", true},
  };
  for (const Case& c : cases) {
    auto got = ParsePlistXML(c.xml);
    EXPECT_EQ(got.has_value(), c.ok) << c.xml.substr(0, 60) << (got ? "" : got.error().Message());
  }
}

TEST_F(PlistLimits, BadFilesAtTheToolsPathsCountNothing) {
  const fs::path home = home_.Path();
  WriteText(home / "Library/Application Support/com.tinyapp.TablePlus/Data/Connections.plist", DeepXML(20000));
  WriteText(home / "Library/Application Support/Sequel Pro/Data/Favorites.plist", SharedBinary(40));
  auto found = DetectSourcesInHome(kBg, home.string());
  ASSERT_EQ(found.size(), 3U);
  EXPECT_TRUE(found[0].detected);
  EXPECT_EQ(found[0].count, 0);
  EXPECT_TRUE(found[2].detected);
  EXPECT_EQ(found[2].count, 0);
  auto scanned = ScanSource(kBg, "tableplus", "");
  ASSERT_FALSE(scanned);
  EXPECT_EQ(scanned.error().Message(), "parse TablePlus plist: the property list is nested more than 256 levels deep");
  auto sequel = ScanSource(kBg, "sequel-ace", "");
  ASSERT_FALSE(sequel);
  EXPECT_TRUE(sequel.error().Message().starts_with("convert binary plist: the property list expands to more than"))
      << sequel.error().Message();
}

TEST_F(PlistLimits, ReadsOnlyRegularFilesOfBoundedSize) {
  const fs::path fifo = home_.Path() / "pipe.plist";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path big = home_.Path() / "big.plist";
  WriteText(big, "<plist><array>");
  fs::resize_file(big, 100u << 20);
  const fs::path folder = home_.Path() / "folder.plist";
  fs::create_directories(folder);
  struct Case {
    std::string path;
    std::string error;
  } cases[] = {
      {fifo.string(), "connections file " + fifo.string() + " is not a regular file"},
      {"/dev/zero", "connections file /dev/zero is not a regular file"},
      {big.string(), "connections file is 100.0 MB; the limit is 16 MB"},
      {folder.string(), "connections file " + folder.string() + " is not a regular file"},
  };
  for (const Case& c : cases) {
    auto got = ScanSource(kBg, "file", c.path);
    ASSERT_FALSE(got) << c.path;
    EXPECT_EQ(got.error().Message(), c.error);
  }
  // A scan whose caller gave up reads nothing more.
  auto [ctx, cancel] = WithCancel(kBg);
  cancel();
  auto cancelled = ScanSource(ctx, "file", File("picked.plist", DeepXML(3)));
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().Is(kCancelled)) << cancelled.error().Message();

  // At a tool's own path such a file is not taken for the tool's file.
  const fs::path tablepro = home_.Path() / "Library/Application Support/TablePro/connections.json";
  fs::create_directories(tablepro.parent_path());
  ASSERT_EQ(::mkfifo(tablepro.c_str(), 0600), 0);
  auto found = DetectSourcesInHome(kBg, home_.Path().string());
  EXPECT_FALSE(found[1].detected);
  auto scanned = ScanSource(kBg, "tablepro", "");
  ASSERT_FALSE(scanned);
  EXPECT_EQ(scanned.error().Message(), "TablePro connections file not found in your home folder");
}

}  // namespace
}  // namespace brume::importer
