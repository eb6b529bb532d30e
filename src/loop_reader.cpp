#include "loop_reader.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

size_t sample_bytes(SampleType type)
{
  switch (type) {
  case SampleType::Int16:
    return 2;
  case SampleType::Int32:
    return 4;
  case SampleType::Float:
    return 4;
  case SampleType::Double:
    return 8;
  }
  return 0;
}

namespace {

// The most bytes of a file's start that are kept to tell whether it still
// describes the same sound.  A WAV file's header is 44 bytes; a file with
// more before its first frame is also told by its size.
const size_t kHeaderBytes = 4096;

const char kNoSound[] = "no sound in it";

// reopen_at()'s frame that stands for the first of the loop, whatever
// loop points the file has now.
const sf_count_t kLoopStart = -1;

SampleType native_type_of(int format)
{
  switch (format & SF_FORMAT_SUBMASK) {
  case SF_FORMAT_PCM_S8:
  case SF_FORMAT_PCM_U8:
  case SF_FORMAT_PCM_16:
  case SF_FORMAT_ULAW:
  case SF_FORMAT_ALAW:
  case SF_FORMAT_IMA_ADPCM:
  case SF_FORMAT_MS_ADPCM:
  case SF_FORMAT_GSM610:
  case SF_FORMAT_VOX_ADPCM:
  case SF_FORMAT_G721_32:
  case SF_FORMAT_G723_24:
  case SF_FORMAT_G723_40:
  case SF_FORMAT_DWVW_12:
  case SF_FORMAT_DWVW_16:
  case SF_FORMAT_DPCM_8:
  case SF_FORMAT_DPCM_16:
  case SF_FORMAT_ALAC_16:
  case SF_FORMAT_NMS_ADPCM_16:
  case SF_FORMAT_NMS_ADPCM_24:
  case SF_FORMAT_NMS_ADPCM_32:
    return SampleType::Int16;
  case SF_FORMAT_FLOAT:
  case SF_FORMAT_VORBIS:
  case SF_FORMAT_OPUS:
  case SF_FORMAT_MPEG_LAYER_I:
  case SF_FORMAT_MPEG_LAYER_II:
  case SF_FORMAT_MPEG_LAYER_III:
    return SampleType::Float;
  case SF_FORMAT_DOUBLE:
    return SampleType::Double;
  default:
    return SampleType::Int32;
  }
}

// Whether a file of |now| plays through a device set up for |before|.
bool same_sound(const SF_INFO& before, const SF_INFO& now)
{
  return before.channels == now.channels && before.samplerate == now.samplerate &&
         native_type_of(before.format) == native_type_of(now.format);
}

// Reads |count| bytes at |offset| through |read_at|, in as many reads as
// it takes.  Returns the bytes read before the end of the file or a
// failed read; |*error| gets the errno of the failure, or stays 0.
size_t read_fully(const ReadAt& read_at, int fd, void* buf, size_t count, off_t offset, int* error)
{
  char* out = static_cast<char*>(buf);
  size_t done = 0;
  while (done < count) {
    ssize_t n = read_at(fd, out + done, count - done, offset + static_cast<off_t>(done));
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n == 0)
      break;
    if (errno == EINTR)
      continue;
    *error = errno;
    break;
  }
  return done;
}

}  // namespace

// One opening of the file by libsndfile, with its own place in the file.
struct LoopReader::Opened {
  explicit Opened(LoopReader* r) : reader(r) {}
  ~Opened()
  {
    if (file != nullptr)
      sf_close(file);
  }
  Opened(const Opened&) = delete;
  Opened& operator=(const Opened&) = delete;

  LoopReader* reader;
  off_t pos = 0;
  SNDFILE* file = nullptr;
  SF_INFO info = {};
  std::string header;  // the bytes before its first frame, at most kHeaderBytes
  off_t size = 0;
  LoopPoints points;
};

LoopReader::LoopReader(ReadAt read_at) : read_at_(std::move(read_at))
{
  if (!read_at_)
    read_at_ = [](int fd, void* buf, size_t count, off_t offset) {
      return pread(fd, buf, count, offset);
    };
}

LoopReader::~LoopReader()
{
  file_.reset();
  if (fd_ != -1)
    close(fd_);
}

SampleType LoopReader::native_type() const
{
  return native_type_of(info_.format);
}

size_t LoopReader::frame_bytes() const
{
  return sample_bytes(type_) * static_cast<size_t>(info_.channels);
}

// libsndfile's view of the file: each opening reads at its own place,
// and the first failed read is kept for the reader to tell.
sf_count_t LoopReader::io_length(void* user)
{
  Opened* o = static_cast<Opened*>(user);
  struct stat st;
  if (fstat(o->reader->fd_, &st) == -1) {
    o->reader->io_failed(errno);
    return -1;
  }
  return st.st_size;
}

sf_count_t LoopReader::io_seek(sf_count_t offset, int whence, void* user)
{
  Opened* o = static_cast<Opened*>(user);
  sf_count_t base = 0;
  switch (whence) {
  case SEEK_SET:
    base = 0;
    break;
  case SEEK_CUR:
    base = o->pos;
    break;
  case SEEK_END:
    base = io_length(user);
    if (base < 0)
      return -1;
    break;
  default:
    return -1;
  }
  if (offset < 0 && base + offset < 0)
    return -1;
  o->pos = static_cast<off_t>(base + offset);
  return o->pos;
}

sf_count_t LoopReader::io_read(void* ptr, sf_count_t count, void* user)
{
  Opened* o = static_cast<Opened*>(user);
  LoopReader* r = o->reader;
  if (count <= 0)
    return 0;
  int error = 0;
  size_t n = read_fully(r->read_at_, r->fd_, ptr, static_cast<size_t>(count), o->pos, &error);
  if (error != 0)
    r->io_failed(error);
  o->pos += static_cast<off_t>(n);
  return static_cast<sf_count_t>(n);
}

sf_count_t LoopReader::io_write(const void*, sf_count_t, void*)
{
  return 0;
}

sf_count_t LoopReader::io_tell(void* user)
{
  return static_cast<Opened*>(user)->pos;
}

void LoopReader::io_failed(int error)
{
  if (io_error_ == 0)
    io_error_ = error;
}

LoopRead LoopReader::read_error()
{
  broken_ = true;
  return LoopRead{0, LoopEvent::ReadError, io_error_};
}

LoopRead LoopReader::no_sound(const std::string& why)
{
  broken_ = true;
  why_ = why;
  return LoopRead{0, LoopEvent::NoSound, 0};
}

// Opens the file from its first byte.  The opening is at its first frame.
LoopRead LoopReader::open_file(std::unique_ptr<Opened>* opened)
{
  static SF_VIRTUAL_IO io = {io_length, io_seek, io_read, io_write, io_tell};
  auto o = std::make_unique<Opened>(this);
  io_error_ = 0;
  struct stat st;
  if (fstat(fd_, &st) == -1) {
    io_failed(errno);
    return read_error();
  }
  o->size = st.st_size;
  o->file = sf_open_virtual(&io, SFM_READ, &o->info, o.get());
  if (io_error_ != 0)
    return read_error();
  if (o->file == nullptr)
    return no_sound(sf_error(nullptr) != SF_ERR_NO_ERROR ? sf_strerror(nullptr) : kNoSound);
  if (o->info.channels < 1 || o->info.samplerate < 1 || o->info.frames < 1)
    return no_sound(kNoSound);
  // Where libsndfile stands after the open is where its frames begin.
  o->header.resize(std::min(static_cast<size_t>(o->pos), kHeaderBytes));
  if (!read_header(&o->header))
    return io_error_ != 0 ? read_error() : no_sound(kNoSound);
  // Float samples beyond full scale are clipped, not wrapped, when they
  // have to be read as integers.
  sf_command(o->file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  *opened = std::move(o);
  return LoopRead{};
}

// Reads the loop points of the opening |o|, which is at its first frame
// and stays there.
LoopRead LoopReader::read_points(Opened* o)
{
  io_error_ = 0;
  o->points =
      read_loop_points(o->file, o->info, o->size, [this](void* buf, size_t count, off_t offset) {
        int error = 0;
        size_t n = read_fully(read_at_, fd_, buf, count, offset, &error);
        if (error != 0) {
          io_failed(error);
          return ssize_t{-1};
        }
        return static_cast<ssize_t>(n);
      });
  if (io_error_ != 0)
    return read_error();
  return LoopRead{};
}

// Puts the points of the file as now opened in effect, and tells them
// when they are not those told last.
void LoopReader::take_points()
{
  if (file_->points == points_)
    return;
  points_ = file_->points;
  if (!tell_)
    return;
  std::string line = loop_points_line(points_);
  tell_(line.empty() ? "carries no loop points now: the whole file loops" : line);
}

sf_count_t LoopReader::loop_start() const
{
  return points_.kind == LoopPoints::Used ? points_.start : 0;
}

// One past the loop's last frame; -1 for the whole file, which is read
// to its end, wherever that is now.
sf_count_t LoopReader::loop_end() const
{
  return points_.kind == LoopPoints::Used ? points_.end : -1;
}

// Reads the file's first header->size() bytes into |header|; false when
// the file is shorter now, or the read failed (io_error_ says so).
bool LoopReader::read_header(std::string* header)
{
  int error = 0;
  size_t n = read_fully(read_at_, fd_, header->data(), header->size(), 0, &error);
  if (error != 0)
    io_failed(error);
  return n == header->size() && error == 0;
}

// Whether the file still begins as it did when it was opened.
bool LoopReader::header_unchanged()
{
  std::string now(file_->header.size(), '\0');
  return read_header(&now) && now == file_->header;
}

// Whether going back to frame 0 with sf_seek gives the frames the first
// read gave.  It does not for every file libsndfile opens (an AU header
// whose data offset points inside the header, for one); such a file is
// decoded again from the start at each turn, as one that cannot seek.
// Tried on an opening of its own; the answer goes to |*seeks|.
LoopRead LoopReader::check_seeks(bool* seeks)
{
  std::unique_ptr<Opened> probe;
  LoopRead r = open_file(&probe);
  if (r.event != LoopEvent::None)
    return r;
  const sf_count_t kProbe = 16;
  const size_t channels = static_cast<size_t>(probe->info.channels);
  std::vector<double> first(kProbe * channels), again(kProbe * channels);
  sf_count_t n = sf_readf_double(probe->file, first.data(), kProbe);
  *seeks =
      sf_seek(probe->file, 0, SEEK_SET) == 0 &&
      sf_readf_double(probe->file, again.data(), kProbe) == n &&
      memcmp(first.data(), again.data(), static_cast<size_t>(n) * channels * sizeof(double)) == 0;
  if (io_error_ != 0)
    return read_error();
  return LoopRead{};
}

LoopRead LoopReader::open(int fd)
{
  fd_ = fd;
  LoopRead r = open_file(&file_);
  if (r.event != LoopEvent::None)
    return r;
  info_ = file_->info;
  type_ = native_type();
  if ((r = read_points(file_.get())).event != LoopEvent::None)
    return r;
  take_points();
  r = check_seeks(&seeks_);
  broken_ = r.event != LoopEvent::None;
  new_run(0);
  return r;
}

// Opens the file again, reads its loop points again, and goes on at
// |frame| (kLoopStart: the loop's first), or at the loop's first frame
// when the file or its loop ends before |frame| now.  When the file
// describes another sound, the reader takes it from its first frame, and
// says so.
LoopRead LoopReader::reopen_at(sf_count_t frame)
{
  file_.reset();
  broken_ = true;
  ++opens_;
  frame_at_ = frame == kLoopStart ? loop_start() : frame;
  std::unique_ptr<Opened> o;
  LoopRead r = open_file(&o);
  if (r.event != LoopEvent::None)
    return r;
  if ((r = read_points(o.get())).event != LoopEvent::None)
    return r;
  // Nothing changes before the new opening is known to serve: a sound
  // that changed is told by the read that takes it.
  const bool changed = !same_sound(info_, o->info);
  bool seeks = seeks_;
  if (o->info.format != info_.format && (r = check_seeks(&seeks)).event != LoopEvent::None)
    return r;
  file_ = std::move(o);
  info_ = file_->info;
  seeks_ = seeks;
  take_points();
  if (changed) {
    type_ = native_type();
    cache_tried_ = false;
    frame = 0;
  }
  if (frame == kLoopStart || frame >= info_.frames || (loop_end() >= 0 && frame >= loop_end()))
    frame = loop_start();
  frame_at_ = frame;
  if (frame > 0 && (r = skip_to(frame)).event != LoopEvent::None)
    return r;
  broken_ = false;
  new_run(static_cast<size_t>(frame_at_));
  if (changed)
    r.event = LoopEvent::Changed;
  return r;
}

// Goes from the first frame of a fresh opening to |frame|: a seek, or
// decoding up to it where seeking does not land right.
LoopRead LoopReader::skip_to(sf_count_t frame)
{
  io_error_ = 0;
  if (seeks_) {
    sf_count_t at = sf_seek(file_->file, frame, SEEK_SET);
    if (io_error_ != 0)
      return read_error();
    if (at == frame)
      return LoopRead{};
    // It lands elsewhere: from now on the file is decoded up to the frame.
    seeks_ = false;
    return reopen_at(frame);
  }
  std::vector<char> scrap(4096 * frame_bytes());
  for (sf_count_t at = 0; at < frame;) {
    sf_count_t n = read_frames(scrap.data(), std::min<sf_count_t>(4096, frame - at));
    if (io_error_ != 0)
      return read_error();
    if (n <= 0)  // the file holds fewer frames than it says
      return reopen_at(0);
    at += n;
  }
  return LoopRead{};
}

// Back to |frame| (kLoopStart: the loop's first) from the frames that
// follow it.  A file that no longer begins as it did, or whose size
// changed, is opened again: it may describe another sound, or have other
// frames or loop points.
LoopRead LoopReader::go_back_to(sf_count_t frame)
{
  io_error_ = 0;
  struct stat st;
  if (fstat(fd_, &st) == -1) {
    io_failed(errno);
    return read_error();
  }
  if (st.st_size != file_->size || !header_unchanged()) {
    if (io_error_ != 0)
      return read_error();
    return reopen_at(frame);
  }
  if (frame == kLoopStart)
    frame = loop_start();
  if (seeks_ && sf_seek(file_->file, frame, SEEK_SET) == frame && io_error_ == 0) {
    frame_at_ = frame;
    return LoopRead{};
  }
  if (io_error_ != 0)
    return read_error();
  return reopen_at(frame);
}

// The loop's last frame was given: back to its first.
LoopRead LoopReader::wrap()
{
  const size_t opens = opens_;
  const size_t end = static_cast<size_t>(frame_at_);
  LoopRead r = go_back_to(kLoopStart);
  if (r.event == LoopEvent::None && opens_ == opens && wrapped_at_ == SIZE_MAX) {
    wrapped_at_ = run_;
    wrap_end_ = end;
  }
  return r;
}

void LoopReader::new_run(size_t at)
{
  run_ = 0;
  run_from_ = at;
  wrapped_at_ = SIZE_MAX;
  wrap_end_ = 0;
}

bool LoopReader::step_back(size_t frames)
{
  if (frames > run_ || (cache_.empty() && (broken_ || !file_)))
    return false;
  const size_t at = run_ - frames;
  size_t frame;
  if (wrapped_at_ == SIZE_MAX || at < wrapped_at_) {
    frame = run_from_ + at;
  } else {
    const size_t start = cache_.empty() ? static_cast<size_t>(loop_start()) : cache_start_;
    if (wrap_end_ <= start)
      return false;
    frame = start + (at - wrapped_at_) % (wrap_end_ - start);
  }
  if (!cache_.empty()) {
    cache_at_ = frame;
  } else {
    // A file that changed is opened again: what it gives now may not be
    // what it gave.
    const size_t opens = opens_;
    if (go_back_to(static_cast<sf_count_t>(frame)).event != LoopEvent::None || opens_ != opens)
      return false;
  }
  run_ = at;
  return true;
}

sf_count_t LoopReader::read_frames(char* buf, sf_count_t frames)
{
  switch (type_) {
  case SampleType::Int16:
    return sf_readf_short(file_->file, reinterpret_cast<short*>(buf), frames);
  case SampleType::Int32:
    return sf_readf_int(file_->file, reinterpret_cast<int*>(buf), frames);
  case SampleType::Float:
    return sf_readf_float(file_->file, reinterpret_cast<float*>(buf), frames);
  case SampleType::Double:
    return sf_readf_double(file_->file, reinterpret_cast<double*>(buf), frames);
  }
  return 0;
}

// Decodes the whole file into the cache if it is short; otherwise leaves
// the reader at the first frame with the cache empty.
LoopRead LoopReader::try_cache()
{
  cache_tried_ = true;
  const size_t fb = frame_bytes();
  const size_t limit = kMemoryLoopBytes / fb;
  if (limit == 0 || frame_at_ != 0)
    return LoopRead{};
  std::vector<char> frames((limit + 1) * fb);
  io_error_ = 0;
  sf_count_t n = read_frames(frames.data(), static_cast<sf_count_t>(limit + 1));
  if (io_error_ != 0) {
    cache_tried_ = false;
    return read_error();
  }
  if (n > 0 && static_cast<size_t>(n) <= limit && header_unchanged()) {
    frames.resize(static_cast<size_t>(n) * fb);
    cache_ = std::move(frames);
    cache_at_ = 0;
    new_run(0);
    cache_start_ = 0;
    cache_end_ = static_cast<size_t>(n);
    if (loop_end() >= 0 && loop_end() <= n) {
      cache_start_ = static_cast<size_t>(loop_start());
      cache_end_ = static_cast<size_t>(loop_end());
    }
    return LoopRead{};
  }
  if (io_error_ != 0) {
    cache_tried_ = false;
    return read_error();
  }
  if (n == 0)
    return LoopRead{};
  return go_back_to(0);
}

size_t LoopReader::read_cache(char* out, size_t frames)
{
  const size_t fb = frame_bytes();
  size_t done = 0;
  while (done < frames) {
    size_t n = std::min(cache_end_ - cache_at_, frames - done);
    memcpy(out + done * fb, cache_.data() + cache_at_ * fb, n * fb);
    done += n;
    cache_at_ += n;
    run_ += n;
    if (cache_at_ == cache_end_) {
      if (wrapped_at_ == SIZE_MAX) {
        wrapped_at_ = run_;
        wrap_end_ = cache_end_;
      }
      cache_at_ = cache_start_;
    }
  }
  return done;
}

LoopRead LoopReader::read(void* buf, size_t frames)
{
  char* out = static_cast<char*>(buf);
  if (!cache_.empty())
    return LoopRead{read_cache(out, frames), LoopEvent::None, 0};
  LoopRead r;
  if ((broken_ || !file_) && (r = reopen_at(frame_at_)).event != LoopEvent::None)
    return r;
  if (!cache_tried_) {
    if ((r = try_cache()).event != LoopEvent::None)
      return r;
    if (!cache_.empty())
      return LoopRead{read_cache(out, frames), LoopEvent::None, 0};
  }
  const size_t fb = frame_bytes();
  size_t done = 0;
  while (done < frames) {
    sf_count_t want = static_cast<sf_count_t>(frames - done);
    const sf_count_t end = loop_end();
    if (end >= 0 && frame_at_ >= end) {
      // The loop's last frame was given: its first comes next.
      if ((r = wrap()).event != LoopEvent::None) {
        r.frames = done;
        return r;
      }
      continue;
    }
    if (end >= 0)
      want = std::min(want, end - frame_at_);
    io_error_ = 0;
    sf_count_t n = read_frames(out + done * fb, want);
    if (n > 0) {
      // The frames count only if the file still began as it did once they
      // were read: those of a file rewritten meanwhile may be bytes of
      // another format.  A writer puts the start of a file first.
      if (!header_unchanged()) {
        if (io_error_ != 0)
          r = read_error();
        else
          r = reopen_at(frame_at_);
        if (r.event != LoopEvent::None) {
          r.frames = done;
          return r;
        }
        continue;
      }
      frame_at_ += n;
      done += static_cast<size_t>(n);
      run_ += static_cast<size_t>(n);
    }
    if (io_error_ != 0) {
      r = read_error();
      r.frames = done;
      return r;
    }
    if (n > 0)
      continue;
    // The end of the file: the loop's first frame comes next, unless the
    // file gives no frame even from its start.  (A file that ends before
    // its loop does, shorter than it says, goes on there too; one
    // shortened meanwhile is opened again, its points read again.)
    if (frame_at_ == 0)
      r = no_sound(kNoSound);
    else
      r = wrap();
    if (r.event != LoopEvent::None) {
      r.frames = done;
      return r;
    }
  }
  return LoopRead{done, LoopEvent::None, 0};
}
