#include <signal.h>

#include <gtest/gtest.h>

#include "support.h"

// The list for the test program itself, which loads the sound clients'
// libraries when a test plays in-process.  ThreadSanitizer reads its
// options once, at start: TSAN_OPTIONS set by a test is too late here.
extern "C" const char* __tsan_default_suppressions()
{
  return kLibraryRaces;
}

int main(int argc, char** argv)
{
  // As in the program: a sink that has gone is a failed write, not a signal.
  signal(SIGPIPE, SIG_IGN);
  testing::InitGoogleTest(&argc, argv);
  int result = RUN_ALL_TESTS();
  // A stop does not wait for a slow device.
  sound_thread_ended(10);
  return result;
}
