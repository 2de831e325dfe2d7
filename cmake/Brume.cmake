# brume_package(<name> DEPS <targets...>): the static library brume_<name> from every
# .cpp under src/<name> (sub-folders included), except those in a desktop/ folder: they
# make the desktop module (src/CMakeLists.txt).
function(brume_package name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  list(FILTER srcs EXCLUDE REGEX "/desktop/")
  add_library(brume_${name} STATIC ${srcs})
  target_include_directories(brume_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(brume_${name} PUBLIC ${ARG_DEPS})
endfunction()

# brume_tests(<name> DEPS <targets...> [LABELS <labels...>] [TIMEOUT <s>]): the GoogleTest
# program test_<name> from every *_test.cpp under tests/<name>, registered with ctest.
function(brume_tests name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "DEPS;LABELS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  add_executable(test_${name} ${srcs})
  target_include_directories(test_${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(test_${name} PRIVATE ${ARG_DEPS} brume_gtest_main GTest::gmock)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 600)
  endif()
  add_test(NAME ${name} COMMAND test_${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "${ARG_LABELS}")
  brume_test_skips(${name})
endfunction()

# brume_test_skips(<test> [<environment entries...>]): ctest shows a run of the test that
# skipped GoogleTest cases and failed none as skipped, not passed (tests/support/gtest_main.cpp).
# The environment entries are the test's own; ENVIRONMENT is set here as a whole.
function(brume_test_skips test)
  set(environment BRUME_SKIP_EXIT_CODE=77 ${ARGN})
  set_tests_properties(${test} PROPERTIES SKIP_RETURN_CODE 77 ENVIRONMENT "${environment}")
endfunction()
