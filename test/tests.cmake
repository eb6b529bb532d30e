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

# What the test programs share: the loop checks, the program run from
# outside, the private sound servers; and main().
add_library(test_harness STATIC
  test/loop_check.cpp
  test/program.cpp
  test/sound_server.cpp
)
target_link_libraries(test_harness PUBLIC test_support GTest::gtest)
target_compile_definitions(test_harness PUBLIC
  WAVORBIT_BINARY="$<TARGET_FILE:wavorbit>"
  READ_FAULTS_LIBRARY="$<TARGET_FILE:read_faults>"
  SOUND_ROUTE_SCRIPT="${CMAKE_CURRENT_SOURCE_DIR}/test/sound_route.py"
  LOOP_CHECK_SCRIPT="${CMAKE_CURRENT_SOURCE_DIR}/test/loop_check.py")

# The tests by part, each part a ctest label, so that one can be run
# alone: ctest -L unit.
#   unit     the modules' own tests, in src/, and the loop checks: seconds
#   program  the built program as a user runs it, its sound through
#            ALSA's file route (test/alsa-file-route.conf)
#   server   through a private PulseAudio or PipeWire (test/sound_route.py)
#   slow     over ten seconds each, whatever the machine: beside their
#            part's label (ctest -LE slow leaves them out)
# One program for each part; the tests of a file that belong to another
# part are named in the wavorbit_test_part() calls below.
add_executable(unit_tests
  src/cmdline_test.cpp
  src/fade_test.cpp
  src/loop_points_test.cpp
  src/loop_reader_test.cpp
  src/playback_rules_test.cpp
  src/playback_test.cpp
  src/sound_alsa_test.cpp
  src/stream_names_test.cpp
  test/loop_check_test.cpp
  test/main.cpp
)
add_executable(program_tests
  test/faults_test.cpp
  test/hostile_input_test.cpp
  test/main.cpp
  test/wavorbit_test.cpp
)
add_executable(server_tests
  test/loop_points_server_test.cpp
  test/main.cpp
  test/sound_output_test.cpp
  test/sound_server_test.cpp
)
foreach(target unit_tests program_tests server_tests)
  target_link_libraries(${target} PRIVATE test_harness)
  add_dependencies(${target} wavorbit read_faults)
endforeach()

include(GoogleTest)
# A test with more than one label has them from this file, read after the
# tests are listed: gtest_discover_tests() passes a list on as two words.
set(more_labels ${CMAKE_CURRENT_BINARY_DIR}/test_labels.cmake)
file(WRITE ${more_labels} "# The tests with more than one label (test/tests.cmake).\n")
# wavorbit_test_part(TARGET FILTER LABEL...): the tests of TARGET that
# FILTER (--gtest_filter's syntax) takes, with these labels.
function(wavorbit_test_part target filter)
  string(MAKE_C_IDENTIFIER "${target}_${ARGN}" names)
  list(GET ARGN 0 label)
  gtest_discover_tests(${target} TEST_FILTER "${filter}" TEST_LIST ${names}
                       DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 120 LABELS ${label})
  list(LENGTH ARGN labels)
  if(labels GREATER 1)
    file(APPEND ${more_labels}
         "foreach(test IN LISTS ${names})\n"
         "  set_tests_properties(\"\${test}\" PROPERTIES LABELS \"${ARGN}\")\n"
         "endforeach()\n")
  endif()
endfunction()
# Through a private PulseAudio.
set(server_units SoundStop.DropsWhatTheDeviceHolds:SoundStop.TakesBackOnlyWhatTheDeviceGivesBack)
set(server_faults FaultsWhilePlaying/ServerFaults.*:FaultsWhilePlaying/ConvertedServerFaults.*:FaultsWhilePlaying/ServerLoss.*)
# The server killed and started again time after time.
set(slow_server_faults FaultsWhilePlaying/ConvertedServerFaults.MemoryComesBackWithTheSound/*)
# Over ten seconds: a table of faults, each played through.
set(slow_programs FaultsWhilePlaying.TheFileFailsOrChangesUnderThePlayer)
# Plays for ten seconds by design.
set(slow_servers Situations/SoundOutput.SaysWhatHappened/PipeWireWith23Descriptors)

wavorbit_test_part(unit_tests "-${server_units}" unit)
wavorbit_test_part(unit_tests "${server_units}" server)
wavorbit_test_part(program_tests "-${server_faults}:${slow_programs}" program)
wavorbit_test_part(program_tests "${slow_programs}" program slow)
wavorbit_test_part(program_tests "${server_faults}-${slow_server_faults}" server)
wavorbit_test_part(program_tests "${slow_server_faults}" server slow)
wavorbit_test_part(server_tests "-${slow_servers}" server)
wavorbit_test_part(server_tests "${slow_servers}" server slow)
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${more_labels})
