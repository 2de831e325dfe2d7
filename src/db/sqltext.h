// Cutting SQL scripts into statements and small questions about one statement, without a
// parser, for one engine kind ("postgres", "mysql", "mariadb", "sqlite", "duckdb").
// Byte-oriented: only ASCII bytes have meaning, every other byte is copied through.
// Free of Result so that the fuzz targets build with clang.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace brume::db {

// Each statement trimmed, without its terminating ";"; empty and comment-only pieces dropped.
std::vector<std::string> SplitStatements(std::string_view sql, std::string_view kind);

// Comments blanked, single-quoted and dollar-quoted strings replaced by " '' ", quoted
// identifiers kept; an unterminated comment or dollar body ends the result.
std::string stripCommentsAndStrings(std::string_view sql, std::string_view kind);

// Nothing but comments and white space.
bool onlyComments(std::string_view sql, std::string_view kind);

// The statement's first word in upper case (after blanks and "("), or empty text.
std::string firstKeyword(std::string_view statement, std::string_view kind);

// The statement yields a result set.
bool returnsRows(std::string_view statement, std::string_view kind);

// The text so far opens a CREATE TRIGGER/PROCEDURE/FUNCTION/EVENT ... BEGIN block.
bool isCompoundBlockStart(std::string_view text, std::string_view kind);

// The block opened in the text so far has reached its END.
bool compoundBlockClosed(std::string_view text, std::string_view kind);

}  // namespace brume::db
