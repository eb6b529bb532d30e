#include "loop_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>

#include "loop_check.h"
#include "loop_fixtures.h"
#include "read_faults.h"
#include "support.h"

namespace {

LoopRead open_path(LoopReader* reader, const std::string& path)
{
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_NE(fd, -1) << path;
  return reader->open(fd);
}

// The reads of one reader, failing as |fault| says.
struct FaultyFile {
  ReadFault fault;
  int failures = 0;
  ReadAt read_at()
  {
    return [this](int fd, void* buf, size_t count, off_t offset) {
      return read_with_fault(fault, &failures, pread, fd, buf, count, offset);
    };
  }
};

// What a reader gave: its frames, and the event it stopped at.
struct Given {
  std::string bytes;
  LoopRead last;
};

// Reads |frames| frames in pieces of |piece|, or up to the first event.
Given read_some(LoopReader* reader, size_t frames, size_t piece = 1000)
{
  Given given;
  const size_t frame_bytes = sample_bytes(reader->type()) * reader->info().channels;
  std::vector<char> buf(piece * frame_bytes);
  size_t done = 0;
  while (done < frames) {
    size_t ask = std::min(piece, frames - done);
    given.last = reader->read(buf.data(), ask);
    EXPECT_LE(given.last.frames, ask);
    given.bytes.append(buf.data(), given.last.frames * frame_bytes);
    done += given.last.frames;
    if (given.last.event != LoopEvent::None)
      break;
    EXPECT_EQ(given.last.frames, ask) << "fewer frames without an event";
  }
  return given;
}

// Reading in pieces of any size crosses the end of the file without a
// repeated or dropped frame.
TEST(LoopRead, SeamsAreExactForEveryPieceSize)
{
  TempDir dir;
  const int kFrames[] = {1, 7, 1000};
  for (int frames : kFrames) {
    std::string path = dir.path("f" + std::to_string(frames) + ".wav");
    write_fixture(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 8000, frames);
    std::vector<char> reference = decode_all(path, SampleType::Int16);
    for (size_t piece : {size_t{1}, size_t{3}, size_t(frames), size_t(frames) + 1, size_t{4096}}) {
      LoopReader reader;
      ASSERT_EQ(open_path(&reader, path).event, LoopEvent::None);
      Given got = read_some(&reader, reference.size() / 4 * 5 + 1, piece);
      EXPECT_EQ(got.last.event, LoopEvent::None);
      EXPECT_TRUE(is_loop_of(got.bytes, reference, 4)) << frames << " frames, pieces of " << piece;
    }
  }
}

// The formats that SndPlaySound.PlaysEveryFormatAsAnExactLoop does not
// play; it checks the type of each one it does by what reaches the device.
TEST(LoopRead, NativeTypeKeepsThePrecision)
{
  TempDir dir;
  const struct {
    int format;
    SampleType type;
  } cases[] = {
      {SF_FORMAT_WAV | SF_FORMAT_PCM_32, SampleType::Int32},
      {SF_FORMAT_FLAC | SF_FORMAT_PCM_24, SampleType::Int32},
  };
  for (const auto& c : cases) {
    std::string path = dir.path("t");
    write_fixture(path, c.format, 1, 8000, 100);
    LoopReader reader;
    ASSERT_EQ(open_path(&reader, path).event, LoopEvent::None) << std::hex << c.format;
    EXPECT_EQ(reader.type(), c.type) << std::hex << c.format;
  }
}

// A file just over the size that is looped from memory is read as it
// plays, so once it is emptied it has no sound; one at that size plays
// on.
TEST(LoopRead, OnlyShortFilesPlayOnFromMemoryWhenTheFileIsEmptied)
{
  const size_t kFrameBytes = 2;  // 16-bit mono
  const struct {
    size_t frames;
    bool plays_on;
  } cases[] = {
      {kMemoryLoopBytes / kFrameBytes, true},
      {kMemoryLoopBytes / kFrameBytes + 1, false},
      {kMemoryLoopBytes, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.frames << " frames");
    TempDir dir;
    std::string path = dir.path("t.wav");
    write_fixture(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 8000, static_cast<int>(c.frames));
    LoopReader reader;
    ASSERT_EQ(open_path(&reader, path).event, LoopEvent::None);
    std::vector<char> buf(c.frames * kFrameBytes);
    EXPECT_EQ(reader.read(buf.data(), c.frames).frames, c.frames);
    ASSERT_EQ(truncate(path.c_str(), 0), 0);
    for (int turn = 0; turn < 3; ++turn) {
      LoopRead r = reader.read(buf.data(), c.frames);
      if (c.plays_on) {
        EXPECT_EQ(r.frames, c.frames);
        EXPECT_EQ(r.event, LoopEvent::None);
      } else {
        EXPECT_LT(r.frames, c.frames);
        EXPECT_EQ(r.event, LoopEvent::NoSound);
      }
    }
  }
}

// The chosen type is what comes out, from memory and from the file alike.
TEST(LoopRead, GivesTheChosenType)
{
  TempDir dir;
  for (size_t frames : {size_t{16}, kMemoryLoopBytes}) {
    SCOPED_TRACE(testing::Message() << frames << " frames");
    std::string path = dir.path("t" + std::to_string(frames) + ".wav");
    write_fixture(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 8000, static_cast<int>(frames));
    for (SampleType type : {SampleType::Int32, SampleType::Float, SampleType::Double}) {
      std::vector<char> reference = decode_all(path, type);
      size_t frame_bytes = sample_bytes(type) * 2;
      LoopReader reader;
      ASSERT_EQ(open_path(&reader, path).event, LoopEvent::None);
      reader.set_type(type);
      Given got = read_some(&reader, frames * 3);
      EXPECT_TRUE(is_loop_of(got.bytes, reference, frame_bytes)) << static_cast<int>(type);
    }
  }
}

// An AU header whose data offset points inside the header: libsndfile
// reads from one place at the open and seeks to another for frame 0.
// The loop must still be the frames the file gives, turn after turn.
TEST(LoopRead, GoesBackToTheFramesTheFileGaveFirst)
{
  auto be32 = [](uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 8), static_cast<char>(v)};
  };
  const size_t frames = kMemoryLoopBytes;  // 16-bit mono: read as it plays
  std::string bytes = ".snd" + be32(1) + be32(frames * 2) + be32(3) + be32(8000) + be32(1);
  for (size_t i = 0; i < frames; ++i)
    bytes += be32(static_cast<uint32_t>(i * 2654435761u)).substr(0, 2);
  TempDir dir;
  std::string path = dir.path("odd.au");
  write_file(path, bytes);
  std::vector<char> reference = decode_all(path, SampleType::Int16);
  ASSERT_GT(reference.size(), kMemoryLoopBytes);
  LoopReader reader;
  ASSERT_EQ(open_path(&reader, path).event, LoopEvent::None);
  Given got = read_some(&reader, reference.size() / 2 * 3);
  EXPECT_TRUE(is_loop_of(got.bytes, reference, 2));
}

// A read that fails at the open is told as the read error it is, not as
// a file without sound, wherever it fails: in the header or in the
// frames the open looks at.
TEST(LoopOpen, TellsAReadErrorAsOne)
{
  TempDir dir;
  std::string path = dir.path("t.wav");
  write_fixture(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, kStreamedFrames);
  for (off_t from : {off_t{0}, off_t{12}, off_t{44}}) {
    FaultyFile faulty;
    faulty.fault = ReadFault{EIO, from, false};
    LoopReader reader(faulty.read_at());
    LoopRead r = open_path(&reader, path);
    EXPECT_EQ(r.event, LoopEvent::ReadError) << "from byte " << from;
    EXPECT_EQ(r.error, EIO) << "from byte " << from;
  }
}

// Reads that fail while the file plays: the reader says so with the
// frames it has, gives nothing more while they fail, and then goes on
// from the frame after the last it gave, never from the first.
TEST(LoopRead, GoesOnFromTheSameFrameAfterReadErrors)
{
  const struct {
    const char* what;
    int format;
    int channels;
    int rate;
    bool once;  // else reads fail until three have failed in a row
  } cases[] = {
      {"one EIO in 16-bit stereo", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, true},
      // A failure inside a frame: libsndfile reads 4096 samples at a time.
      {"EIO for a while in 3 channels", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 3, 44100, false},
      {"one EIO in FLAC", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 44100, true},
      {"EIO for a while in FLAC", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 1, 48000, false},
      // Decoded again from the start rather than sought.
      {"EIO for a while in GSM 6.10", SF_FORMAT_WAV | SF_FORMAT_GSM610, 1, 8000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::string path = dir.path("t.wav");
    write_fixture(path, c.format, c.channels, c.rate, 30011);
    FaultyFile faulty;
    LoopReader reader(faulty.read_at());
    ASSERT_EQ(open_path(&reader, path).event, LoopEvent::None);
    std::vector<char> reference = decode_all(path, reader.type());
    const size_t frame_bytes = sample_bytes(reader.type()) * c.channels;
    const size_t count = reference.size() / frame_bytes;
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    faulty.fault = ReadFault{EIO, st.st_size / 2 + 1, c.once};

    std::string got;
    int errors = 0;
    for (int reads = 0; got.size() < reference.size() * 3 && reads < 100; ++reads) {
      Given given = read_some(&reader, count * 3 - got.size() / frame_bytes, 777);
      got += given.bytes;
      if (given.last.event == LoopEvent::None)
        continue;
      ASSERT_EQ(given.last.event, LoopEvent::ReadError);
      EXPECT_EQ(given.last.error, EIO);
      ++errors;
      if (errors > 1) {
        EXPECT_EQ(given.last.frames, 0u) << "frames while reads fail";
      }
      if (!c.once && errors == 3)
        faulty.fault = ReadFault{};
    }
    EXPECT_EQ(got.size(), reference.size() * 3);
    EXPECT_TRUE(is_loop_of(got, reference, frame_bytes));
    EXPECT_EQ(errors, c.once ? 1 : 3);
  }
}

// A file rewritten in another format, at the end of a turn or in the
// middle of one: what the reader gives up to the change is the old sound,
// nothing of the new bytes read as old samples; then it says that the
// sound changed and gives the new one from its first frame, in its own
// sample type.  A read that fails as the new sound is taken delays that,
// but does not hide it.
TEST(LoopRead, TellsAFileRewrittenAsAnotherSound)
{
  const int kOldFrames = 4000;  // 16-bit stereo
  const struct {
    const char* what;
    size_t frames_before;
    off_t fail_from;  // reads of the new file fail from this byte for a while; 0: none
  } cases[] = {
      {"at the end of a turn", kOldFrames, 0},
      {"in the middle of a turn", kOldFrames / 2, 0},
      {"with its first frames unreadable for a while", kOldFrames, 44 + 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::string path = dir.path("t.wav"), other = dir.path("other.wav");
    write_fixture(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, kOldFrames);
    // Longer in bytes than the old file: its bytes are there wherever
    // the old one was read.
    write_fixture(other, SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1, 8000, 5 * kOldFrames);
    std::vector<char> before = decode_all(path, SampleType::Int16);
    std::vector<char> after = decode_all(other, SampleType::Int16);
    FaultyFile faulty;
    LoopReader reader(faulty.read_at());
    ASSERT_EQ(open_path(&reader, path).event, LoopEvent::None);
    Given old = read_some(&reader, c.frames_before);

    write_file(path, read_file(other));  // in place: emptied, then written
    if (c.fail_from != 0) {
      faulty.fault = ReadFault{EIO, c.fail_from, false};
      Given failed = read_some(&reader, kOldFrames);
      EXPECT_EQ(failed.last.event, LoopEvent::ReadError);
      EXPECT_EQ(failed.bytes, "");
      faulty.fault = ReadFault{};
    }
    Given rest = read_some(&reader, kOldFrames);
    EXPECT_EQ(rest.last.event, LoopEvent::Changed);
    EXPECT_TRUE(is_loop_of(old.bytes + rest.bytes, before, 4));
    EXPECT_EQ(reader.info().channels, 1);
    EXPECT_EQ(reader.info().samplerate, 8000);
    EXPECT_EQ(reader.type(), SampleType::Int16);
    Given now = read_some(&reader, 5 * kOldFrames * 2 + 1);
    EXPECT_EQ(now.last.event, LoopEvent::None);
    EXPECT_TRUE(is_loop_of(now.bytes, after, 2));
  }
}

// The file changes under the reader and keeps its format: it is read on
// as it is now, without an event but for a file that no longer has sound
// (which it tells for as long as it lasts).
TEST(LoopRead, ReadsOnAFileChangedInTheSameFormat)
{
  const int kFrames = 4000;  // 16-bit stereo
  const int kFormat = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  TempDir dir;
  std::string path = dir.path("t.wav"), other = dir.path("other.wav");
  write_fixture(path, kFormat, 2, 44100, kFrames);
  std::string first = read_file(path);
  std::vector<char> reference = decode_all(path, SampleType::Int16);

  {
    SCOPED_TRACE("emptied, then written again");
    LoopReader reader;
    ASSERT_EQ(open_path(&reader, path).event, LoopEvent::None);
    Given old = read_some(&reader, kFrames / 2);
    ASSERT_EQ(truncate(path.c_str(), 0), 0);
    Given gone = read_some(&reader, kFrames);
    EXPECT_EQ(gone.last.event, LoopEvent::NoSound);
    EXPECT_EQ(read_some(&reader, kFrames).last.event, LoopEvent::NoSound);
    write_file(path, first);
    Given back = read_some(&reader, kFrames * 2);
    EXPECT_EQ(back.last.event, LoopEvent::None);
    EXPECT_TRUE(is_loop_of(old.bytes + gone.bytes, reference, 4));
    EXPECT_TRUE(is_loop_of(back.bytes, reference, 4)) << "from the first frame";
  }
  {
    SCOPED_TRACE("truncated shorter");
    write_file(path, first);
    LoopReader reader;
    ASSERT_EQ(open_path(&reader, path).event, LoopEvent::None);
    Given old = read_some(&reader, kFrames / 4);
    ASSERT_EQ(truncate(path.c_str(), 44 + kFrames / 2 * 4), 0);
    Given rest = read_some(&reader, kFrames / 4);
    std::vector<char> shorter(reference.begin(), reference.begin() + kFrames / 2 * 4);
    Given loop = read_some(&reader, kFrames * 2);
    EXPECT_EQ(loop.last.event, LoopEvent::None);
    EXPECT_TRUE(is_loop_of(old.bytes + rest.bytes + loop.bytes, shorter, 4));
  }
  {
    SCOPED_TRACE("overwritten with another sound of the same format and length");
    write_file(path, first);
    write_fixture(other, kFormat, 2, 44100, kFrames);
    std::string second = read_file(other);
    // Other samples: the fixture's noise, reversed.
    second = second.substr(0, 44) + std::string(second.rbegin(), second.rend() - 44);
    write_file(other, second);
    std::vector<char> new_frames = decode_all(other, SampleType::Int16);
    LoopReader reader;
    ASSERT_EQ(open_path(&reader, path).event, LoopEvent::None);
    Given old = read_some(&reader, kFrames / 4);
    write_file(path, second);
    Given now = read_some(&reader, kFrames * 2);
    EXPECT_EQ(now.last.event, LoopEvent::None);
    EXPECT_TRUE(is_loop_of(old.bytes, reference, 4));
    std::string expected(new_frames.begin() + kFrames / 4 * 4, new_frames.end());
    expected += std::string(new_frames.begin(), new_frames.end());
    EXPECT_EQ(now.bytes.substr(0, expected.size()), expected) << "goes on at the same frame";
  }
}

// A file looped from memory is read once: what happens to the file later
// does not reach it.
TEST(LoopRead, AShortFileLoopsFromMemoryWhateverTheFileBecomes)
{
  TempDir dir;
  std::string path = dir.path("t.wav"), other = dir.path("other.wav");
  write_fixture(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, 100);
  write_fixture(other, SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1, 8000, 5000);
  std::vector<char> reference = decode_all(path, SampleType::Int16);
  LoopReader reader;
  ASSERT_EQ(open_path(&reader, path).event, LoopEvent::None);
  Given old = read_some(&reader, 50);
  write_file(path, read_file(other));
  Given rest = read_some(&reader, 1000);
  EXPECT_EQ(rest.last.event, LoopEvent::None);
  EXPECT_TRUE(is_loop_of(old.bytes + rest.bytes, reference, 4));
}

}  // namespace

namespace {

// The frames |reader| gives after stepping back |frames|, which must be
// the last |frames| of |given|.
testing::AssertionResult gives_again(LoopReader* reader, const std::string& given, size_t frames)
{
  const size_t frame_bytes = sample_bytes(reader->type()) * reader->info().channels;
  if (!reader->step_back(frames))
    return testing::AssertionFailure() << "cannot step back " << frames << " frames";
  Given again = read_some(reader, frames, 333);
  if (again.bytes != given.substr(given.size() - frames * frame_bytes))
    return testing::AssertionFailure() << "other frames after stepping back " << frames;
  return testing::AssertionSuccess();
}

// Going back over what was given, from the file, from memory, into the
// intro of a file with loop points and over many turns of its loop:
// the frames come again, and the reading goes on from there as before.
TEST(LoopStepBack, GivesTheSameFramesAgain)
{
  TempDir dir;
  const SF_INSTRUMENT loop = instrument_loop(SF_LOOP_FORWARD, 300, 1100);
  const struct {
    const char* what;
    int format;
    int frames;
    const SF_INSTRUMENT* instrument;
    size_t read;  // frames read before stepping back
    size_t step_backs[3];
  } cases[] = {
      {"within the first turn",
       SF_FORMAT_WAV | SF_FORMAT_PCM_16,
       3000,
       nullptr,
       2000,
       {1, 1500, 2000}},
      {"over turns of the file",
       SF_FORMAT_WAV | SF_FORMAT_PCM_16,
       3000,
       nullptr,
       7500,
       {10, 3001, 7500}},
      {"from memory, over turns",
       SF_FORMAT_WAV | SF_FORMAT_PCM_16,
       100,
       nullptr,
       1234,
       {99, 101, 1234}},
      {"into the intro, over turns of the loop",
       SF_FORMAT_WAV | SF_FORMAT_PCM_16,
       3000,
       &loop,
       3000,
       {800, 2700, 3000}},
      {"within turns of the loop",
       SF_FORMAT_WAV | SF_FORMAT_PCM_16,
       3000,
       &loop,
       9000,
       {7, 800, 5000}},
      {"FLAC, over turns",
       SF_FORMAT_FLAC | SF_FORMAT_PCM_16,
       5000,
       nullptr,
       12000,
       {4000, 4999, 12000}},
      {"Ogg Vorbis, over turns",
       SF_FORMAT_OGG | SF_FORMAT_VORBIS,
       5000,
       nullptr,
       12000,
       {4000, 4999, 12000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = dir.path("t.wav");
    write_fixture(path, c.format, 2, 44100, c.frames, 0.9, c.instrument);
    LoopReader reader;
    ASSERT_EQ(open_path(&reader, path).event, LoopEvent::None);
    std::string given = read_some(&reader, c.read, 1000).bytes;
    for (size_t back : c.step_backs)
      EXPECT_TRUE(gives_again(&reader, given, back)) << back;
    // And on from there as if nothing had happened.
    std::string on = read_some(&reader, 5000, 1000).bytes;
    LoopReader straight;
    ASSERT_EQ(open_path(&straight, path).event, LoopEvent::None);
    EXPECT_EQ(given + on, read_some(&straight, c.read + 5000, 1000).bytes);
  }
}

// Only what one unbroken reading gave: not more than was given, nor back
// over a read error, nor into a file that changed meanwhile.
TEST(LoopStepBack, RefusesWhatItCannotGiveAgain)
{
  TempDir dir;
  std::string path = dir.path("t.wav");
  write_fixture(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, 3000);
  {
    LoopReader reader;
    ASSERT_EQ(open_path(&reader, path).event, LoopEvent::None);
    std::string given = read_some(&reader, 4000).bytes;
    EXPECT_FALSE(reader.step_back(4001));
    // Refused, it reads on where it was.
    std::string on = read_some(&reader, 100).bytes;
    LoopReader straight;
    ASSERT_EQ(open_path(&straight, path).event, LoopEvent::None);
    EXPECT_EQ(given + on, read_some(&straight, 4100).bytes);
  }
  {
    FaultyFile faulty;
    LoopReader reader(faulty.read_at());
    ASSERT_EQ(open_path(&reader, path).event, LoopEvent::None);
    read_some(&reader, 1000);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    faulty.fault = ReadFault{EIO, st.st_size / 2, true};
    Given failed = read_some(&reader, 2000);
    ASSERT_EQ(failed.last.event, LoopEvent::ReadError);
    std::string after = read_some(&reader, 1000).bytes;
    EXPECT_FALSE(reader.step_back(1001)) << "back over the read error";
    EXPECT_TRUE(gives_again(&reader, after, 1000));
  }
  {
    LoopReader reader;
    ASSERT_EQ(open_path(&reader, path).event, LoopEvent::None);
    read_some(&reader, 1000);
    // The same format, other frames: what was given is no longer there.
    write_fixture(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, 2000, 0.5);
    EXPECT_FALSE(reader.step_back(500));
  }
}

}  // namespace
