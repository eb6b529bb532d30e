// The console on POSIX systems: file descriptors 0, 1 and 2.

#include "console.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/uio.h>
#include <unistd.h>

#include <new>

namespace {

void out_of_memory()
{
  fatal("out of memory");
}

// Puts /dev/null on |fd| if it is closed, opened so that the use the
// program makes of it still fails: a later open() must never take the
// place of a standard descriptor.
void plug_closed_descriptor(int fd, int flags)
{
  if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
    return;
  int null_fd = open("/dev/null", flags);
  if (null_fd == -1)
    _exit(217);
  if (null_fd != fd) {
    if (dup2(null_fd, fd) == -1)
      _exit(217);
    close(null_fd);
  }
}

// Waits until standard input can be read, has ended or has failed.
void wait_for_input()
{
  pollfd in = {STDIN_FILENO, POLLIN, 0};
  while (poll(&in, 1, -1) == -1) {
    if (errno != EINTR)
      fatal("cannot wait for standard input");
  }
}

}  // namespace

void console_init()
{
  plug_closed_descriptor(STDIN_FILENO, O_WRONLY);
  plug_closed_descriptor(STDOUT_FILENO, O_RDONLY);
  plug_closed_descriptor(STDERR_FILENO, O_RDONLY);
  // A reader that has gone makes write() fail with EPIPE instead.
  signal(SIGPIPE, SIG_IGN);
  std::set_new_handler(out_of_memory);
}

bool command_line_argument(int argc, char** argv, std::string& arg)
{
  if (argc < 2)
    return false;
  arg = argv[1];
  return true;
}

void write_text(const char* text, bool line_end)
{
  char buf[128];
  size_t len = text_line(buf, sizeof buf, text, line_end);
  if (len == 0)
    fatal("message too long");
  ssize_t n;
  do {
    n = write(STDOUT_FILENO, buf, len);
  } while (n == -1 && errno == EINTR);
  if (n == -1)
    fatal("cannot write standard output");
  if (static_cast<size_t>(n) != len) {
    errno = EIO;
    fatal("cannot write standard output");
  }
}

void wait_for_return()
{
  char buf[256];
  for (;;) {
    ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
    if (n == -1 && errno == EINTR)
      continue;
    if (n == -1 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A non-blocking input (a terminal a crashed program left so, or
      // such a pipe) has nothing yet: wait for it as a blocking read would.
      wait_for_input();
      continue;
    }
    if (n == -1)
      fatal("cannot read standard input");
    if (n == 0)
      return;
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] == '\r' || buf[i] == '\n' || buf[i] == '\x1a') {
        // Leave the terminator and what follows it unread where the
        // input can be rewound; pipes and terminals cannot.
        lseek(STDIN_FILENO, i - n, SEEK_CUR);
        return;
      }
    }
  }
}

void report(std::initializer_list<const char*> parts)
{
  // "wavorbit: ", the parts and the line end, without a copy: a report of
  // memory running out must not need more of it.
  iovec pieces[16];
  int n = 0;
  pieces[n++] = {const_cast<char*>("wavorbit: "), 10};
  for (const char* part : parts) {
    if (n == 15)
      break;
    pieces[n++] = {const_cast<char*>(part), strlen(part)};
  }
  pieces[n++] = {const_cast<char*>("\n"), 1};
  ssize_t ignored = writev(STDERR_FILENO, pieces, n);
  (void)ignored;  // nowhere to tell that standard error failed
}

void fatal(const char* what)
{
  int err = errno;
  if (err != 0)
    report({what, ": ", strerror(err)});
  else
    report({what});
  _exit(217);
}
