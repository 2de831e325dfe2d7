#include "base/unicode.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/files.h"

namespace brume {
namespace {

TEST(Unicode, SimpleCaseFolding) {
  struct Case {
    std::string a;
    std::string b;
    bool equal;
  };
  const Case cases[] = {
      {"Prod DB", "prod db", true},
      {"ÄRGER", "ärger", true},
      {"\u212A", "k", true},               // Kelvin sign
      {"ẞ", "ß", true},                    // capital sharp s folds simply to ß
      {"ß", "ss", false},                  // full folding would; simple folding does not
      {"ΣΊΣΥΦΟΣ", "σίσυφος", true},        // final sigma
      {"İ", "i", false},                   // dotted capital I has no simple folding
      {"\U00010400", "\U00010428", true},  // Deseret, outside the BMP
      {"abc", "ab", false},
      {"", "", true},
      {"\xff", "\xfe", true},  // malformed bytes both read as U+FFFD
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EqualFold(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(FoldCase(c.a) == FoldCase(c.b), c.equal) << c.a << " / " << c.b;
  }
  EXPECT_EQ(SimpleFold(U'A'), U'a');
  EXPECT_EQ(SimpleFold(U'a'), U'a');
  EXPECT_EQ(FoldCase("Straße ÉTÉ"), "straße été");
}

TEST(Unicode, WhiteSpace) {
  EXPECT_EQ(TrimUnicodeSpace("\u3000 a b\u00a0\t"), "a b");
  EXPECT_EQ(TrimUnicodeSpace(" \u2003 "), "");
  EXPECT_EQ(SplitFields("  delete\u00a0 3\n\nconnections "), (std::vector<std::string>{"delete", "3", "connections"}));
  EXPECT_TRUE(SplitFields(" \t ").empty());
  EXPECT_FALSE(IsUnicodeSpace(U'\u200b'));  // zero width space is not white space
}

TEST(Files, ReplacingWriteAndErrors) {
  char pattern[] = "/tmp/brume-files-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  ASSERT_TRUE(MakeFolders(dir + "/a/b", 0755));
  const std::string path = dir + "/a/b/f";
  ASSERT_TRUE(WriteFileReplacing(path, "one", 0644));
  ASSERT_TRUE(WriteFileReplacing(path, "two", 0600));
  EXPECT_EQ(*ReadFileBytes(path), "two");
  auto missing = ReadFileBytes(dir + "/none");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "open " + dir + "/none: no such file or directory");
  auto not_folder = MakeFolders(path + "/x", 0755);
  EXPECT_FALSE(not_folder);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace
}  // namespace brume
