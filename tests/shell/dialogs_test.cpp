// How a path typed into the page's path dialog is read, and how menus write accelerators.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "shell/dialogs.h"
#include "shell/menu.h"

namespace brume::shell {
namespace {

namespace fs = std::filesystem;

// Runs typed strings through ReadTypedPath against real files, and accelerator strings through
// AcceleratorLabel, comparing each result with an expected text. The fixture gives the path test a
// temporary folder holding two files and a subfolder, and that folder also serves as the one
// relative paths start from. The replace field is the only state passed between calls: one
// answer's value goes into the next question. The accelerator test needs no fixture.
class TypedPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array; dir_ keeps
    // its own copy after the array is gone.
    char pattern[] = "/tmp/brume-paths-XXXXXX";
    dir_ = mkdtemp(pattern);
    fs::create_directory(dir_ + "/sub");
    std::ofstream(dir_ + "/dump.sql") << "SELECT 1;";
    // The upper-case name is what lets a *.csv filter show whether case matters.
    std::ofstream(dir_ + "/DATA.CSV") << "a\n";
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string dir_;
};

TEST_F(TypedPaths, ReadAsANativeDialogWouldChoose) {
  const std::vector<FileFilter> sql = {{"SQL Files", "*.sql;*.txt"}};
  const std::vector<FileFilter> csv = {{"CSV Files", "*.csv;*.tsv"}};
  // Every row fills exactly one of path and notice, so comparing both also checks that the other
  // stays empty.
  struct Case {
    bool save;
    std::vector<FileFilter> filters;
    std::string typed;
    std::string path;    // accepted path, or empty
    std::string notice;  // otherwise the notice
  };
  const std::string d = dir_;
  // The NUL rows give the length explicitly, since a plain literal would end at the NUL. The last
  // one ends in .sql and so would pass the filter, though a C call would see only dump.sql.
  const Case cases[] = {
      {false, sql, d + "/dump.sql", d + "/dump.sql", ""},
      {false, sql, "dump.sql", d + "/dump.sql", ""},  // relative to the folder shown
      {false, sql, d + "/sub/../dump.sql", d + "/dump.sql", ""},
      {false, csv, d + "/DATA.CSV", d + "/DATA.CSV", ""},  // patterns ignore case
      {false, sql, d + "/DATA.CSV", "", "Choose a file of the kind asked for: SQL Files (*.sql, *.txt)."},
      {false, {}, d + "/DATA.CSV", d + "/DATA.CSV", ""},
      {false, sql, d + "/none.sql", "", "No file at " + d + "/none.sql."},
      {false, sql, d + "/sub", "", d + "/sub is a folder; type a file name after it."},
      {false, sql, "", "", "Type the path of a file."},
      {true, {}, d + "/out.csv", d + "/out.csv", ""},
      {true, {}, "sub/out.csv", d + "/sub/out.csv", ""},
      {true, {}, d + "/missing/out.csv", "", "No folder " + d + "/missing."},
      {true, {}, d + "/sub/", "", d + "/sub/ is a folder; type a file name after it."},
      {true, {}, d + "/dump.sql", "", "dump.sql already exists. Save again to replace it."},
      {true, {}, d + "/dump.sql" + std::string("\0zz", 3), "", "A path cannot contain a NUL character."},
      {false, sql, d + "/dump.sql" + std::string("\0.sql", 5), "", "A path cannot contain a NUL character."},
  };
  for (const Case& c : cases) {
    // No row sets replace, so saving over dump.sql yields the notice here.
    TypedPath read = ReadTypedPath(PathQuestion{.save = c.save, .folder = d, .filters = c.filters}, c.typed);
    EXPECT_EQ(read.path, c.path) << c.typed;
    EXPECT_EQ(read.notice, c.notice) << c.typed;
  }
  // The same existing file typed again replaces it; another one asks again.
  TypedPath first = ReadTypedPath(PathQuestion{.save = true, .folder = d}, "dump.sql");
  // The name typed was relative but replace holds the full path, so the absolute spelling on the
  // next call counts as the same file.
  EXPECT_EQ(first.replace, d + "/dump.sql");
  EXPECT_EQ(ReadTypedPath(PathQuestion{.save = true, .folder = d, .replace = first.replace}, d + "/dump.sql").path,
            d + "/dump.sql");
  EXPECT_EQ(ReadTypedPath(PathQuestion{.save = true, .folder = d, .replace = first.replace}, d + "/DATA.CSV").path, "");
  // Nor does a NUL after an existing file's name, typed twice.
  const std::string nul = d + "/dump.sql" + std::string("\0zz", 3);
  // Here replace already names dump.sql, so text cut at the NUL would match it and be accepted.
  EXPECT_EQ(ReadTypedPath(PathQuestion{.save = true, .folder = d, .replace = first.replace}, nul).path, "");
  // ~ is the home folder.
  EXPECT_EQ(ReadTypedPath(PathQuestion{.save = true, .folder = d}, "~/x.csv").path,
            (fs::path(getenv("HOME")) / "x.csv").lexically_normal().string());
}

TEST(AcceleratorLabel, WritesKeysAsThePageDoes) {
  // Shift+CmdOrCtrl+F shows that the output order is fixed, whatever the input order. In
  // CmdOrCtrl++ the last plus is the key itself, which a plain split on + would lose.
  const std::pair<const char*, const char*> cases[] = {
      {"CmdOrCtrl+Shift+N", "Ctrl+Shift+N"},
      {"CmdOrCtrl+Alt+I", "Ctrl+Alt+I"},
      {"CmdOrCtrl+Return", "Ctrl+Enter"},
      {"CmdOrCtrl+Shift+Return", "Ctrl+Shift+Enter"},
      {"CmdOrCtrl+.", "Ctrl+."},
      {"CmdOrCtrl+\\", "Ctrl+\\"},
      {"CmdOrCtrl+Shift+]", "Ctrl+Shift+]"},
      {"CmdOrCtrl+q", "Ctrl+Q"},
      {"CmdOrCtrl+1", "Ctrl+1"},
      {"Shift+CmdOrCtrl+F", "Ctrl+Shift+F"},
      {"F11", "F11"},
      {"CmdOrCtrl++", "Ctrl++"},
  };
  for (auto [accelerator, label] : cases) EXPECT_EQ(AcceleratorLabel(accelerator), label) << accelerator;
}

}  // namespace
}  // namespace brume::shell
