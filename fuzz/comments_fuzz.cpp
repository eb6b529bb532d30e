// Fuzz target: any bytes as a FLAC, Ogg Vorbis or Ogg Opus file whose
// comments are read for loop points (the first byte picks which, the
// rest is the file).  The reads must stay inside the file, and the
// comments kept must be those that can name points, each with one value.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "loop_points.h"
#include "xiph_comments.h"

namespace {

[[noreturn]] void fail(const char* what)
{
  fprintf(stderr, "comments_fuzz: %s\n", what);
  abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size < 1)
    return 0;
  const CommentFormat formats[] = {CommentFormat::Flac, CommentFormat::OggVorbis,
                                   CommentFormat::OggOpus};
  const CommentFormat format = formats[data[0] % 3];
  const uint8_t* file = data + 1;
  const off_t length = static_cast<off_t>(size - 1);
  ReadBytes read = [&](void* buf, size_t count, off_t offset) -> ssize_t {
    if (offset < 0 || offset > length || static_cast<off_t>(count) > length - offset)
      fail("a read past the file's end");
    memcpy(buf, file + offset, count);
    return static_cast<ssize_t>(count);
  };
  Comments comments = read_loop_comments(format, length, read);
  for (const auto& c : comments) {
    if (c.first.compare(0, 4, "LOOP") != 0 || c.second.size() != 1)
      fail("a comment kept that names no loop point, or more than one value");
  }
  // Whatever they say, the points lie inside the file or are ignored.
  for (int rate : {8000, 44100, 48000}) {
    LoopPoints p = points_of_comments(comments, 4000, 48000, rate);
    if (p.kind == LoopPoints::Used && (p.start < 0 || p.start >= p.end || p.end > 4000))
      fail("points used outside the file");
    loop_points_line(p);
  }
  return 0;
}
