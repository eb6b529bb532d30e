# Tests: one _test file beside each module in src/; the tests of the
# program run as a user runs it, and what only the tests use, here in test/.

find_package(GTest REQUIRED)

include(test/support.cmake)

# Preloaded into the program to fail its reads of a file at will.  Without
# sanitizers, whatever the build: it is also preloaded into the programs
# the tested one starts, which are not built with them.
add_library(read_faults MODULE test/read_faults_preload.cpp)
set_property(TARGET read_faults PROPERTY COMPILE_OPTIONS -Wall -Wextra)
set_property(TARGET read_faults PROPERTY LINK_OPTIONS "")
target_link_libraries(read_faults PRIVATE ${CMAKE_DL_LIBS})

add_executable(wavorbit_tests
  src/cmdline_test.cpp
  src/loop_points_test.cpp
  src/loop_reader_test.cpp
  src/playback_rules_test.cpp
  src/playback_test.cpp
  src/sound_alsa_test.cpp
  test/faults_test.cpp
  test/hostile_input_test.cpp
  test/loop_check.cpp
  test/loop_check_test.cpp
  test/loop_points_server_test.cpp
  test/main.cpp
  test/program.cpp
  test/sound_server.cpp
  test/sound_output_test.cpp
  test/sound_server_test.cpp
  test/wavorbit_test.cpp
)
target_link_libraries(wavorbit_tests PRIVATE test_support GTest::gtest)
target_compile_definitions(wavorbit_tests PRIVATE
  WAVORBIT_BINARY="$<TARGET_FILE:wavorbit>"
  READ_FAULTS_LIBRARY="$<TARGET_FILE:read_faults>"
  SOUND_ROUTE_SCRIPT="${CMAKE_CURRENT_SOURCE_DIR}/test/sound_route.py")
add_dependencies(wavorbit_tests wavorbit read_faults)

include(GoogleTest)
gtest_discover_tests(wavorbit_tests DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 120)
