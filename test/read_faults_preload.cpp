// Preloaded into the program by the tests (LD_PRELOAD) to fail its reads
// of one file at will, with no file system of its own: stands in for
// read(2), pread(2) and pread64(2).
//
// WAVORBIT_READ_FAULTS names a control file: its first line is the fault
// (fault_text() of read_faults.h; empty, none), the rest the path of the
// file whose reads fail, to its last byte.  The control file is read again
// at each read of that file, so a test changes the fault while the program
// runs; a fault written anew is armed anew.  Each read that fails adds a
// line to the control file's name with ".log" after it.
//
// Built without sanitizers: it runs in programs that are not built with
// them too (the shell and the sink that ALSA's file plugin starts).

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "read_faults.h"

namespace {

using PreadFn = ssize_t (*)(int, void*, size_t, off_t);
using ReadFn = ssize_t (*)(int, void*, size_t);

PreadFn real_pread()
{
  static PreadFn fn = reinterpret_cast<PreadFn>(dlsym(RTLD_NEXT, "pread"));
  return fn;
}

PreadFn real_pread64()
{
  static PreadFn fn = reinterpret_cast<PreadFn>(dlsym(RTLD_NEXT, "pread64"));
  return fn;
}

ReadFn real_read()
{
  static ReadFn fn = reinterpret_cast<ReadFn>(dlsym(RTLD_NEXT, "read"));
  return fn;
}

pthread_mutex_t g_mutex = PTHREAD_MUTEX_INITIALIZER;
std::string g_fault_line;  // the fault as last read, to tell a new one
int g_failures = 0;        // reads failed under it

// The control file's text, read without going through this library.
std::string control_text(const char* control)
{
  std::string text;
  int fd = open(control, O_RDONLY | O_CLOEXEC);
  if (fd == -1)
    return text;
  char buf[4096];
  ssize_t n;
  while ((n = real_read()(fd, buf, sizeof buf)) > 0)
    text.append(buf, static_cast<size_t>(n));
  close(fd);
  return text;
}

// The fault for reads of |fd|: none unless it is the control file's file.
bool fault_for(int fd, ReadFault* fault, std::string* log)
{
  const char* control = getenv("WAVORBIT_READ_FAULTS");
  if (control == nullptr)
    return false;
  std::string text = control_text(control);
  size_t end = text.find('\n');
  if (end == std::string::npos)
    return false;
  struct stat target, of_fd;
  if (stat(text.substr(end + 1).c_str(), &target) == -1 || fstat(fd, &of_fd) == -1 ||
      target.st_dev != of_fd.st_dev || target.st_ino != of_fd.st_ino)
    return false;
  std::string line = text.substr(0, end);
  if (line != g_fault_line) {
    g_fault_line = line;
    g_failures = 0;
  }
  *fault = parse_fault(line.c_str());
  *log = std::string(control) + ".log";
  return true;
}

// Reads |count| bytes at |offset| of |fd| through |real| (pread's
// signature) as the fault allows, or through |plain| when |fd| is not the
// file whose reads fail (|*faulty| tells which).
template <typename Plain>
ssize_t faulty_read(PreadFn real, Plain plain, int fd, void* buf, size_t count, off_t offset,
                    bool* faulty = nullptr)
{
  pthread_mutex_lock(&g_mutex);
  ReadFault fault;
  std::string log;
  if (!fault_for(fd, &fault, &log)) {
    pthread_mutex_unlock(&g_mutex);
    return plain();
  }
  if (faulty != nullptr)
    *faulty = true;
  int before = g_failures;
  ssize_t n = read_with_fault(fault, &g_failures, real, fd, buf, count, offset);
  int error = errno;
  if (g_failures != before) {
    int out = open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    std::string line = "read at " + std::to_string(offset) + " failed\n";
    if (out != -1) {
      ssize_t ignored = write(out, line.data(), line.size());
      (void)ignored;  // the test then sees one failure less
      close(out);
    }
  }
  pthread_mutex_unlock(&g_mutex);
  errno = error;
  return n;
}

}  // namespace

extern "C" {

ssize_t pread(int fd, void* buf, size_t count, off_t offset)
{
  return faulty_read(
      real_pread(), [&] { return real_pread()(fd, buf, count, offset); }, fd, buf, count, offset);
}

ssize_t pread64(int fd, void* buf, size_t count, off_t offset)
{
  return faulty_read(
      real_pread64(), [&] { return real_pread64()(fd, buf, count, offset); }, fd, buf, count,
      offset);
}

// A read of the file at the descriptor's place, which then moves on by
// what was read.
ssize_t read(int fd, void* buf, size_t count)
{
  auto plain = [&] { return real_read()(fd, buf, count); };
  off_t at = lseek(fd, 0, SEEK_CUR);
  if (at == -1)  // a pipe or a terminal
    return plain();
  bool faulty = false;
  ssize_t n = faulty_read(real_pread(), plain, fd, buf, count, at, &faulty);
  if (faulty && n > 0)
    lseek(fd, at + n, SEEK_SET);
  return n;
}

}  // extern "C"
