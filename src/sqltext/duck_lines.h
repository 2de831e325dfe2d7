// How the DuckDB program reads the text it is sent. It takes its input line by line and
// ends a statement at the end of a line holding ";" once its own reading finds the text so
// far complete; that reading knows '...' and "..." quotes, "--" comments and /* */ comments
// that do not nest, but no dollar quotes, no backslash escapes and no nested comments, which
// DuckDB itself has. Where the two readings part, a line inside a string could end the
// statement early and the rest would run as statements of their own.
// Free of Result so that the fuzz targets build with clang.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace brume::db {

// What the program is sent for one statement (which SplitStatements reads as one), or why
// it is not sent.
struct DuckText {
  // The statement with its comments blanked (line feeds kept, so DuckDB's positions in its
  // error messages still hold) and trailing ";" and blanks removed: comments mean nothing to
  // DuckDB, and the program would read them otherwise.
  std::string text;
  std::string refusal;  // not empty: send nothing
};
DuckText DuckProgramText(std::string_view statement);

// The program's reading of its input: the index (from 0) of every line at whose end it
// ends a statement. Lines beginning with "." at the start of a statement are its own
// commands; they end nothing here but are counted in `commands`, when given.
std::vector<size_t> DuckProgramEnds(std::string_view input, size_t* commands = nullptr);

}  // namespace brume::db
