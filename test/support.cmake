# What the tests, the fuzz targets and soak_check share, without
# GoogleTest: fixtures, files, sound routes and the loop comparison
# (test/support.h), and the sink that records what a test plays.

if(NOT TARGET test_support)
  add_executable(capture_sink test/capture_sink.cpp)

  add_library(test_support STATIC test/support.cpp test/loop_fixtures.cpp)
  target_include_directories(test_support PUBLIC test)
  # test/sanitizers.h
  target_compile_definitions(test_support PUBLIC WAVORBIT_SANITIZERS="${WAVORBIT_SANITIZE}")
  target_link_libraries(test_support PUBLIC wavorbit_core)
  target_compile_definitions(test_support PRIVATE
    CAPTURE_SINK="$<TARGET_FILE:capture_sink>"
    ALSA_FILE_ROUTE="${CMAKE_CURRENT_SOURCE_DIR}/test/alsa-file-route.conf")
  add_dependencies(test_support capture_sink)

  # The files of each kind that bench/start.py starts the program on.
  add_executable(make_loop_file test/make_loop_file.cpp)
  target_link_libraries(make_loop_file PRIVATE test_support)
endif()
