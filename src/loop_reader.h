// Endless reading of a sound file: after its last frame comes its first.
#pragma once

#include <sndfile.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "loop_points.h"

enum class SampleType { Int16, Int32, Float, Double };

size_t sample_bytes(SampleType type);

// A file that decodes to this many bytes or fewer is decoded once and
// looped from memory: going back to its start thousands of times a second
// would cost more than the file.  Longer files are read as they play.
const size_t kMemoryLoopBytes = 1024;

// What a read met besides frames.
enum class LoopEvent {
  None,       // every frame asked for is there
  NoSound,    // the file gives no frame even from its start: it was emptied,
              // or no longer decodes; why() says so
  ReadError,  // a read of the file failed; |error| says why
  Changed,    // the file now describes another sound: other channels, rate
              // or sample type (info() and native_type() tell it)
};

struct LoopRead {
  size_t frames = 0;  // frames given, all before the event
  LoopEvent event = LoopEvent::None;
  int error = 0;  // the errno of a ReadError
};

// How the reader gets the file's bytes: pread(2), unless a test stands in
// for it to fail reads at will.
using ReadAt = std::function<ssize_t(int fd, void* buf, size_t count, off_t offset)>;

// A sound file read as an endless loop: after its last frame comes its
// first, or, for a file that carries loop points (loop_points.h), after
// the last frame of its loop comes the loop's first.  A file that changes or fails
// while it is read is told apart from one that plays: the reader never
// gives bytes of one format as samples of another, and never goes back to
// the first frame but at the end of the file.
class LoopReader {
 public:
  explicit LoopReader(ReadAt read_at = nullptr);
  ~LoopReader();
  LoopReader(const LoopReader&) = delete;
  LoopReader& operator=(const LoopReader&) = delete;

  // Opens the sound file on |fd|, which the reader owns from then on,
  // whatever the result.  The event is None, NoSound or ReadError.
  LoopRead open(int fd);

  const SF_INFO& info() const { return info_; }
  // The sample type that carries the file's samples without loss; the
  // reader gives it until set_type() chooses another.
  SampleType native_type() const;
  SampleType type() const { return type_; }
  void set_type(SampleType type) { type_ = type; }

  // Fills |buf| with |frames| frames of the chosen type, going back to the
  // loop's first frame after its last.  Gives fewer only with an event, and the
  // next read goes on from there:
  // - ReadError: it tries again from the first frame not given;
  // - NoSound: it tries again from the first frame of the file;
  // - Changed: it gives the new sound from its first frame, in its native
  //   type.
  // A file short enough to loop from memory is read once: nothing that
  // happens to the file later reaches it.
  LoopRead read(void* buf, size_t frames);

  // Goes back |frames| frames, so that the next read gives again the last
  // |frames| frames given, turns of the loop included.  False, with the
  // reader where it was or unable to go on, when they are not all of one
  // unbroken reading of the file as it is: since the open, a read error,
  // a change of the file or a new start from its first frame.
  bool step_back(size_t frames);

  // Why the file gives no sound, after NoSound: libsndfile's words, or
  // "no sound in it".
  const std::string& why() const { return why_; }

  // The loop points in effect: those of the file as it was last opened.
  // A file rewritten while it plays has them read again; a position in
  // the loop goes on from there, one past its end from its start.
  const LoopPoints& loop_points() const { return points_; }
  // |tell| gets a line (loop_points_line()) whenever the file's loop
  // points are read and are not what was told last: at the open when the
  // file carries points, later when they change.  Called from the reading
  // thread; set before open().
  void tell_loop_points(std::function<void(const std::string&)> tell) { tell_ = std::move(tell); }

 private:
  struct Opened;
  LoopRead open_file(std::unique_ptr<Opened>* opened);
  LoopRead read_points(Opened* o);
  void take_points();
  sf_count_t loop_start() const;
  sf_count_t loop_end() const;
  LoopRead check_seeks(bool* seeks);
  LoopRead reopen_at(sf_count_t frame);
  LoopRead skip_to(sf_count_t frame);
  LoopRead go_back_to(sf_count_t frame);
  LoopRead wrap();
  void new_run(size_t at);
  LoopRead try_cache();
  LoopRead read_error();
  LoopRead no_sound(const std::string& why);
  bool read_header(std::string* header);
  bool header_unchanged();
  sf_count_t read_frames(char* buf, sf_count_t frames);
  size_t read_cache(char* out, size_t frames);
  size_t frame_bytes() const;
  void io_failed(int error);

  static sf_count_t io_length(void* user);
  static sf_count_t io_seek(sf_count_t offset, int whence, void* user);
  static sf_count_t io_read(void* ptr, sf_count_t count, void* user);
  static sf_count_t io_write(const void* ptr, sf_count_t count, void* user);
  static sf_count_t io_tell(void* user);

  ReadAt read_at_;
  int fd_ = -1;
  std::unique_ptr<Opened> file_;  // null while the file cannot be read
  SF_INFO info_ = {};
  SampleType type_ = SampleType::Int16;
  bool seeks_ = true;        // going back to frame 0 with sf_seek lands there
  sf_count_t frame_at_ = 0;  // the file's next frame to give
  bool broken_ = false;      // the last read failed: the next opens the file again
  bool cache_tried_ = false;
  std::vector<char> cache_;  // the whole file, when it is that short
  size_t cache_at_ = 0;      // next frame of |cache_|
  size_t cache_start_ = 0;   // the frames of |cache_| that loop
  size_t cache_end_ = 0;
  LoopPoints points_;
  std::function<void(const std::string&)> tell_;
  std::string why_;
  // The errno of the first read that failed since it was last cleared.
  int io_error_ = 0;
  // The frames given since the reading last began anew (the open, an
  // opening again, the cache made), which step_back() can go back over:
  // |run_| of them, from frame |run_from_| of the file (or of the cache),
  // the loop's first taken after its last at the run's frame |wrapped_at_|
  // (SIZE_MAX: not yet), from one past frame |wrap_end_| - 1.
  size_t run_ = 0;
  size_t run_from_ = 0;
  size_t wrapped_at_ = SIZE_MAX;
  size_t wrap_end_ = 0;
  size_t opens_ = 0;  // openings again, which begin a run anew
};
