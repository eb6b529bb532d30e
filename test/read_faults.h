// Reads of a file that fail at will, for the tests: through the loop
// reader's seam in its own tests, and in the program through
// read_faults_preload.cpp, a library preloaded to stand in for read(2) and
// pread(2).  Needs nothing but the C library: the preloaded library is
// built from it alone.
#pragma once

#include <errno.h>
#include <stdio.h>
#include <sys/types.h>

#include <string>

// Reads that reach byte |from| of the file fail with |error|: a read that
// begins before it gives the bytes before it, the next fails.  With
// |once|, only the first read that fails does.
struct ReadFault {
  int error = 0;  // 0: no read fails
  off_t from = 0;
  bool once = false;
};

// The fault as one line of text, and back.
inline std::string fault_text(const ReadFault& fault)
{
  return std::to_string(fault.error) + " " + std::to_string(fault.from) +
         (fault.once ? " once" : " always");
}

inline ReadFault parse_fault(const char* text)
{
  ReadFault fault;
  long long from = 0;
  char once[8] = "";
  if (sscanf(text, "%d %lld %7s", &fault.error, &from, once) < 2 || fault.error < 0)
    return ReadFault{};
  fault.from = static_cast<off_t>(from);
  fault.once = std::string(once) == "once";
  return fault;
}

// Reads through |read_at| (pread's signature) as |fault| allows, and
// counts the reads that failed in |*failures|.
template <typename ReadAt>
ssize_t read_with_fault(const ReadFault& fault, int* failures, ReadAt read_at, int fd, void* buf,
                        size_t count, off_t offset)
{
  bool armed = fault.error != 0 && !(fault.once && *failures > 0);
  if (!armed || count == 0 || offset + static_cast<off_t>(count) <= fault.from)
    return read_at(fd, buf, count, offset);
  if (offset < fault.from)
    return read_at(fd, buf, static_cast<size_t>(fault.from - offset), offset);
  ++*failures;
  errno = fault.error;
  return -1;
}
