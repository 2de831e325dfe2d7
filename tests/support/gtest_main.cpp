// The main of every test program. GoogleTest ends a run that skipped tests with 0, so ctest
// would call it passed: when BRUME_SKIP_EXIT_CODE is set (ctest sets it, see cmake/Brume.cmake)
// a run that skipped tests and failed none ends with that code, which ctest reads as skipped.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

int main(int argc, char** argv) {
  // As in the program itself (shell/app.cpp): the test peers write to clients that hang up on
  // purpose mid-answer, and a write to a closed socket must fail, not end the test process.
  std::signal(SIGPIPE, SIG_IGN);
  ::testing::InitGoogleTest(&argc, argv);
  int status = RUN_ALL_TESTS();
  const char* skip_code = std::getenv("BRUME_SKIP_EXIT_CODE");
  if (status == 0 && skip_code != nullptr && ::testing::UnitTest::GetInstance()->skipped_test_count() > 0) {
    return std::atoi(skip_code);
  }
  return status;
}
