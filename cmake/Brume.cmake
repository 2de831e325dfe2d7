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
  brume_precompile(brume_${name})
endfunction()

# brume_precompile(<target> [TEST] [BEAST] [GTK]): precompiles the headers that most files of
# the target parse (the JSON and format libraries above all, which cost seconds per file),
# once for the target instead of once per file. TEST adds GoogleTest, BEAST adds Boost.Beast
# and Asio, GTK adds GTK and WebKit: worth it only where several files include them. May be
# called again on a target to add headers.
set(BRUME_PCH_COMMON <algorithm> <functional> <map> <memory> <optional> <string> <string_view> <vector>
    <fmt/format.h> <nlohmann/json.hpp>)
set(BRUME_PCH_BEAST <boost/asio/ip/tcp.hpp> <boost/beast/core.hpp> <boost/beast/http.hpp> <boost/beast/websocket.hpp>)
set(BRUME_PCH_GTK <gtk/gtk.h> <webkit2/webkit2.h>)
function(brume_precompile target)
  cmake_parse_arguments(ARG "TEST;BEAST;GTK" "" "" ${ARGN})
  get_target_property(sources ${target} SOURCES)
  list(LENGTH sources count)
  if(NOT BRUME_PCH OR count LESS 3)  # the header's own build would cost what it saves
    return()
  endif()
  set(headers "")
  if(ARG_TEST)
    list(APPEND headers <gtest/gtest.h>)
  endif()
  if(ARG_BEAST)
    list(APPEND headers ${BRUME_PCH_BEAST})
  endif()
  if(ARG_GTK)
    list(APPEND headers ${BRUME_PCH_GTK})
  endif()
  get_target_property(existing ${target} PRECOMPILE_HEADERS)
  if(NOT existing)
    list(APPEND headers ${BRUME_PCH_COMMON})
  endif()
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()

# brume_tests(<name> DEPS <targets...> [LABELS <labels...>] [TIMEOUT <s>]): the GoogleTest
# program test_<name> from every *_test.cpp under tests/<name>, registered with ctest.
function(brume_tests name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "DEPS;LABELS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  add_executable(test_${name} ${srcs})
  target_include_directories(test_${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(test_${name} PRIVATE ${ARG_DEPS} brume_gtest_main GTest::gmock)
  brume_precompile(test_${name} TEST)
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
