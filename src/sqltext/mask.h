// Passwords never reach the query history, the SQL log or a change-log summary in clear:
// statements that set one are kept with the password literal masked.
#pragma once

#include <string>
#include <string_view>

namespace brume::db {

// The text with every password literal of CREATE/ALTER USER or ROLE ... PASSWORD / IDENTIFIED
// BY, GRANT ... IDENTIFIED BY, SET PASSWORD and OPTIONS (password ...) replaced by '***', and
// the password of a connection string inside any string (dblink's "password=...", a URI's
// "user:password@") by ***. Any engine's quoting: where the engines read a literal
// differently, the longer reading is masked.
std::string MaskPasswords(std::string_view sql);

}  // namespace brume::db
