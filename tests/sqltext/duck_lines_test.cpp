#include "sqltext/duck_lines.h"

#include <gtest/gtest.h>

namespace brume::db {
namespace {

TEST(DuckProgramEnds, ReadsLikeTheProgram) {
  struct Case {
    const char* input;
    std::vector<size_t> ends;
  };
  const Case cases[] = {
      {"SELECT 1;\n", {0}},
      {"SELECT 1\n;\n", {1}},
      {"SELECT ';'\n;\n", {1}},
      {"SELECT 'a;\nb';\n", {1}},
      {"SELECT $$a;\nDELETE FROM t;\n$$;\n", {0, 1, 2}},  // no dollar quotes
      {"SELECT E'\\';\nDELETE FROM t;\n", {0, 1}},        // no backslash escapes
      {"/* /* */ ;\nDELETE FROM t;\n*/ SELECT 1;\n", {0, 1, 2}},
      {"SELECT 1; -- done\n", {0}},
      {"SELECT 1 -- a;\n;\n", {1}},
      {"-- note;\n\n.print x\nSELECT 1;\n", {3}},
  };
  for (const Case& c : cases) EXPECT_EQ(DuckProgramEnds(c.input), c.ends) << c.input;
  size_t commands = 0;
  DuckProgramEnds(".print a\nSELECT 1;\n.print b\n", &commands);
  EXPECT_EQ(commands, 2u);
}

TEST(DuckProgramText, SendsOnlyWhatReadsAsOneStatement) {
  struct Case {
    const char* statement;
    const char* text;  // what is sent; null: refused
  };
  const Case cases[] = {
      {"SELECT 1", "SELECT 1"},
      {"SELECT 1;; ", "SELECT 1"},
      {"SELECT 'a;b' AS x,\n  2", "SELECT 'a;b' AS x,\n  2"},
      {"-- first;\nSELECT 1 /* a;\n */ + 2 -- b;", "         \nSELECT 1      \n    + 2"},
      {"/* /* */ ;\nDELETE FROM t;\n*/ SELECT 1", "          \n              \n   SELECT 1"},
      {"SELECT $$it's$$", nullptr},                                    // the program sees an open quote
      {"SELECT $$a;\nDELETE FROM t WHERE id = 3;\n$$ AS q", nullptr},  // a line inside a dollar quote
      {"SELECT E'\\';\nDELETE FROM t;\n-- '", nullptr},
      {"SELECT 'a;\nb'", nullptr},
      {"SELECT \"a;\nb\" FROM t", nullptr},
      {"SELECT E'\\'' AS q", nullptr},
      {"SELECT $$a\nb$$, 'c;d'", "SELECT $$a\nb$$, 'c;d'"},
      {"SELECT 'it''s'", "SELECT 'it''s'"},
      // Brume reads ";" inside parentheses as part of the statement; a line ending in one
      // might end it for the program.
      {"SELECT (E'\\'', 1;\nDELETE FROM t;\nE'\\'')", nullptr},
  };
  for (const Case& c : cases) {
    DuckText got = DuckProgramText(c.statement);
    if (c.text == nullptr) {
      EXPECT_NE(got.refusal, "") << c.statement;
      EXPECT_NE(got.refusal.find("Brume does not send it"), std::string::npos) << c.statement;
    } else {
      EXPECT_EQ(got.refusal, "") << c.statement;
      EXPECT_EQ(got.text, c.text) << c.statement;
    }
  }
}

}  // namespace
}  // namespace brume::db
