// Cutting SQL scripts into statements and small questions about one statement, without a
// parser, for one engine kind ("postgres", "mysql", "mariadb", "sqlite", "duckdb").
// Byte-oriented: only ASCII bytes have meaning, every other byte is copied through.
// Free of Result so that the fuzz targets build with clang.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace brume::db {

// What a PostgreSQL database's catalogue says about the names a statement may use.
struct CatalogNames {
  // Function names, lower-cased, that the database has outside pg_catalog: an unqualified
  // call of such a name may reach the user's function rather than the built-in.
  std::set<std::string> user_functions;
  // Views, lower-cased, whose definition calls a function outside pg_catalog, listed where
  // dblink or postgres_fdw lets a function write outside the reading transaction.
  std::set<std::string> calling_views;
  // dblink or postgres_fdw is installed.
  bool remote_sessions = false;
  // The catalogue could not be read (a server that only looks like PostgreSQL): any
  // unqualified call may reach a function of the user's own.
  bool unread = false;
};

// How one session reads SQL text: the engine kind and the session settings that change
// where strings end. Made from a kind alone it holds the servers' defaults.
struct SqlMode {
  std::string kind;
  // A backslash escapes the next byte in plain '...' strings: the MySQL family without
  // NO_BACKSLASH_ESCAPES, PostgreSQL with standard_conforming_strings off. PostgreSQL's
  // E'...' strings always take escapes.
  bool backslashEscapes = false;
  // MySQL family with ANSI_QUOTES: "..." is an identifier, not a string.
  bool ansi_quotes = false;
  // The database's names, once read; none: only the built-ins are known.
  std::shared_ptr<const CatalogNames> catalog;

  SqlMode() = default;
  SqlMode(std::string_view k) : kind(k), backslashEscapes(k == "mysql" || k == "mariadb") {}  // NOLINT
  SqlMode(const std::string& k) : SqlMode(std::string_view(k)) {}                             // NOLINT
  SqlMode(const char* k) : SqlMode(std::string_view(k)) {}                                    // NOLINT
};

// The MySQL family's reading of a comma-separated @@sql_mode.
SqlMode MySQLTextMode(std::string_view kind, std::string_view sql_mode);

// Each statement trimmed, without its terminating ";"; empty and comment-only pieces dropped.
// A ";" inside parentheses never ends a statement. In the MySQL family a line
// "DELIMITER xx" changes the terminator, as the mysql client reads it, and is not kept.
std::vector<std::string> SplitStatements(std::string_view sql, const SqlMode& mode);

// Comments blanked, single-quoted and dollar-quoted strings replaced by " '' ", quoted
// identifiers kept; an unterminated comment or dollar body ends the result.
std::string StripCommentsAndStrings(std::string_view sql, const SqlMode& mode);

// The text may not read as it looks: an unterminated string, identifier, comment or body,
// a MySQL executable comment (/*! ... */ runs its text), or unbalanced parentheses.
bool UnclearText(std::string_view sql, const SqlMode& mode);

// Nothing but comments and white space.
bool OnlyComments(std::string_view sql, const SqlMode& mode);

// The statement's first word in upper case (after blanks and "("), or empty text.
std::string FirstKeyword(std::string_view statement, const SqlMode& mode);

// The statement yields a result set.
bool ReturnsRows(std::string_view statement, const SqlMode& mode);

// The text so far opens a CREATE TRIGGER/PROCEDURE/FUNCTION/EVENT ... BEGIN block.
bool IsCompoundBlockStart(std::string_view text, const SqlMode& mode);

// The block opened in the text so far has reached its END.
bool CompoundBlockClosed(std::string_view text, const SqlMode& mode);

}  // namespace brume::db
