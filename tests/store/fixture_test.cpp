// Helpers of fixture.h (in a *_test.cpp so that the test program picks it up) and the
// process-wide guard that keeps the tests away from the desktop's real keyring.
#include "store/fixture.h"

#include <fstream>
#include <sstream>

namespace brume::store::testing {

namespace {

// Unless the keyring suite runs in its own D-Bus session, point the session bus at
// nothing: no test may reach the user's real Secret Service.
struct NoDesktopKeyring {
  NoDesktopKeyring() {
    const char* keyring = ::getenv("BRUME_TEST_KEYRING");
    if (keyring == nullptr || std::string_view(keyring) != "1") {
      ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/brume-test-bus", 1);
      ::unsetenv("DISPLAY");
    }
  }
} no_desktop_keyring;

}  // namespace

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

void WriteFile(const std::string& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

std::string QueryFile(const std::string& db_path, const std::string& sql) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK) << db_path;
  sqlite3_stmt* stmt = nullptr;
  std::string out;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
    if (sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_text(stmt, 0) != nullptr) {
      out = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    }
  } else {
    ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return out;
}

void ExecFile(const std::string& db_path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
  char* message = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
  EXPECT_EQ(rc, SQLITE_OK) << sql << ": " << (message ? message : "");
  sqlite3_free(message);
  sqlite3_close(db);
}

}  // namespace brume::store::testing
