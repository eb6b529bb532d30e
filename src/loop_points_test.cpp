/*
 * Tests the loop points parser on its own and the LoopReader that plays files by those points. The
 * first three tests call points_of_comments and points_of_instrument directly, or through
 * read_loop_comments over real files whose comment blocks are built to break it. The rest write
 * fixture files, open them in a LoopReader and read them in pieces that do not line up with the
 * loop. They compare what the reader gives with the file decoded whole by decode_all and repeated
 * at the expected points, across read errors and across rewrites of the file while it plays.
 */
#include "loop_points.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "loop_check.h"
#include "loop_fixtures.h"
#include "loop_reader.h"
#include "read_faults.h"
#include "support.h"

namespace {

// The frame count that the direct parser tests give a file; the rewrite test declares its own,
// 30011.
const int kFrames = 20000;

// |p| is of |kind|, its loop [start, end) when used, and its line holds
// |line_part| (a file without points has no line).
void expect_points(const LoopPoints& p, LoopPoints::Kind kind, sf_count_t start, sf_count_t end,
                   const std::string& line_part)
{
  // start and end are compared only for a loop that is used; for other kinds they are not checked.
  EXPECT_EQ(p.kind, kind);
  if (kind == LoopPoints::Used) {
    EXPECT_EQ(p.start, start);
    EXPECT_EQ(p.end, end);
  }
  std::string line = loop_points_line(p);
  // An empty line_part is found in any line, so rows that give "" check only the kind and whether
  // the line is empty.
  EXPECT_NE(line.find(line_part), std::string::npos) << line;
  // An empty line goes with kind None and nothing else: an ignored result must still say
  // something.
  EXPECT_EQ(line.empty(), kind == LoopPoints::None);
}

TEST(LoopPoints, FromComments)
{
  // Worked rows: 48 kHz positions 3000 and 3000 + 30000 = 33000, at 16 kHz, become 1000 and 11000;
  // start 1 with length 20000 ends at 20001, past the 20000 frames; a LOOPSTART alone at 20000
  // fails with the file's-end message.
  const struct {
    const char* what;
    Comments comments;
    int points_rate;
    int rate;
    LoopPoints::Kind kind;
    sf_count_t start, end;
    const char* line;  // a part of loop_points_line()
  } cases[] = {
      {"none", {{"TITLE", {"x"}}}, 44100, 44100, LoopPoints::None, 0, 0, ""},
      {"start and length",
       {{"LOOPSTART", {"1000"}}, {"LOOPLENGTH", {"3000"}}},
       44100,
       44100,
       LoopPoints::Used,
       1000,
       4000,
       "loops frames 1000 to 3999 (its comments LOOPSTART, LOOPLENGTH), after frames 0 to 999 "
       "once"},
      {"start and end, any case",
       {{"loopStart", {"1000"}}, {"LoopEnd", {"4000"}}},
       44100,
       44100,
       LoopPoints::Used,
       1000,
       4000,
       "(its comments LOOPSTART, LOOPEND)"},
      {"with underscores",
       {{"LOOP_START", {" 0 "}}, {"LOOP_END", {"20000"}}},
       44100,
       44100,
       LoopPoints::Used,
       0,
       20000,
       "loops frames 0 to 19999 (its comments LOOP_START, LOOP_END)"},
      {"no end: to the end of the file",
       {{"LOOPSTART", {"500"}}},
       44100,
       44100,
       LoopPoints::Used,
       500,
       kFrames,
       "loops frames 500 to 19999"},
      {"48 kHz positions of a file decoded at 16 kHz",
       {{"LOOPSTART", {"3000"}}, {"LOOPLENGTH", {"30000"}}},
       48000,
       16000,
       LoopPoints::Used,
       1000,
       11000,
       "loops frames 1000 to 10999"},
      {"the last frame is the file's",
       {{"LOOPSTART", {"0"}}, {"LOOPLENGTH", {"20000"}}},
       44100,
       44100,
       LoopPoints::Used,
       0,
       20000,
       ""},
      {"start not before end",
       {{"LOOPSTART", {"4000"}}, {"LOOPEND", {"4000"}}},
       44100,
       44100,
       LoopPoints::Ignored,
       0,
       0,
       "loop points of its comments LOOPSTART, LOOPEND ignored (its start, frame 4000, is not "
       "before its end, frame 4000): the whole file loops"},
      {"end past the file",
       {{"LOOPSTART", {"1"}}, {"LOOPLENGTH", {"20000"}}},
       44100,
       44100,
       LoopPoints::Ignored,
       0,
       0,
       "(its end, frame 20001, lies past the file's 20000 frames)"},
      {"start past the file",
       {{"LOOPSTART", {"20000"}}},
       44100,
       44100,
       LoopPoints::Ignored,
       0,
       0,
       "(its start, frame 20000, is not before the file's end, frame 20000)"},
      {"huge length",
       {{"LOOPSTART", {"1"}}, {"LOOPLENGTH", {"9223372036854775807"}}},
       44100,
       44100,
       LoopPoints::Ignored,
       0,
       0,
       "lies past the file's 20000 frames"},
      {"not a number",
       {{"LOOPSTART", {"-5"}}, {"LOOPLENGTH", {"100"}}},
       44100,
       44100,
       LoopPoints::Ignored,
       0,
       0,
       "(LOOPSTART \"-5\" is not a frame number)"},
      {"too many digits",
       {{"LOOPSTART", {"99999999999999999999"}}},
       44100,
       44100,
       LoopPoints::Ignored,
       0,
       0,
       "is not a frame number"},
      {"an end without a start",
       {{"LOOPEND", {"100"}}},
       44100,
       44100,
       LoopPoints::Ignored,
       0,
       0,
       "(no LOOPSTART beside LOOPEND)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    expect_points(points_of_comments(c.comments, kFrames, c.points_rate, c.rate), c.kind, c.start,
                  c.end, c.line);
  }
}

// A comment block of |entries| whose count says |count| (-1: as many as
// there are).
std::string block_of(const std::vector<std::string>& entries, long count = -1)
{
  // In a Xiph comment header, the entry count comes after a four-byte little-endian vendor length
  // and the vendor text; at reads only the low byte of that length, so it holds while the vendor
  // text is under 256 bytes.
  std::string block = comment_block(entries);
  if (count >= 0) {
    // The count follows the vendor, its length and its text.
    const size_t at = 4 + static_cast<unsigned char>(block[0]);
    // Writes count little-endian, low byte first, over the old count; the entries themselves are
    // left as they were.
    for (int i = 0; i < 4; ++i)
      block[at + i] = static_cast<char>(count >> (8 * i) & 0xff);
  }
  return block;
}

// Comment blocks made to break the reader, in each kind of file that
// carries comments: the points they name are used where the block reads,
// ignored with a line where they cannot be honoured; a block the codec's
// library refuses names none (libsndfile, which reads the same headers
// with the same libraries, does not play such an Ogg file, nor a FLAC
// file that claims 2^32 - 1 comments).  The reads stay inside the file.
TEST(LoopPoints, FromHostileComments)
{
  // Every case that reads well expects these points, a loop of frames 100 to 1999 in a file of
  // 4000 frames.
  const std::string points[] = {"LOOPSTART=100", "LOOPEND=2000"};
  // A 3 MiB entry ahead of the points, which still lie inside the 16 MiB read.
  const std::string picture = "PICTURE=" + std::string(3 << 20, 'p');
  // Its points end past the 16 MiB read of a file.
  const std::string too_much = "PICTURE=" + std::string((16 << 20) - 100, 'p');
  // A value of 1 MiB of digits, too many for a frame count and too long to quote, so its size,
  // 1048576, is reported.
  const std::string long_digits = "LOOPSTART=" + std::string(1 << 20, '7');
  // kind is expected from both Ogg codecs and flac_kind from FLAC; they differ only where libFLAC
  // keeps the entries read before a bad count. The row with an entry's length past the end keeps
  // the block up to its count, then gives the first entry a length far beyond the file.
  const struct {
    const char* what;
    std::string block;
    LoopPoints::Kind kind;  // for Ogg Vorbis and Ogg Opus
    LoopPoints::Kind flac_kind;
    const char* line;
  } cases[] = {
      {"well formed", block_of({points[0], points[1]}), LoopPoints::Used, LoopPoints::Used,
       "loops frames 100 to 1999"},
      // libFLAC keeps the entries before the count ran out; libvorbis and
      // libopusfile refuse the whole block.
      {"a count past the end", block_of({points[0], points[1]}, 1000), LoopPoints::None,
       LoopPoints::Used, ""},
      {"a count of 2^32 - 1", block_of({points[0], points[1]}, 0xffffffffL), LoopPoints::None,
       LoopPoints::None, ""},
      {"an entry's length past the end",
       block_of({points[0], points[1]}).substr(0, 4 + 14 + 4) + std::string("\xff\xff\xff\x7f") +
           "LOOPSTART=100",
       LoopPoints::None, LoopPoints::None, ""},
      {"a key without =, then the points",
       block_of({"LOOPSTART 5", "LOOPSTART", points[0], points[1]}), LoopPoints::Used,
       LoopPoints::Used, "loops frames 100 to 1999"},
      {"only a key without =", block_of({"LOOPSTART"}), LoopPoints::None, LoopPoints::None, ""},
      {"a number too large for a frame count",
       block_of({"LOOPSTART=99999999999999999999", points[1]}), LoopPoints::Ignored,
       LoopPoints::Ignored, "(LOOPSTART \"99999999999999999999\" is not a frame number)"},
      {"a length too large for a frame count",
       block_of({"LOOPSTART=1", "LOOPLENGTH=9223372036854775807"}), LoopPoints::Ignored,
       LoopPoints::Ignored, "lies past the file's 4000 frames"},
      {"invalid UTF-8 in the value", block_of({"LOOPSTART=1\xff\xfe\n", points[1]}),
       LoopPoints::Ignored, LoopPoints::Ignored,
       "(LOOPSTART (4 bytes, not shown) is not a frame number)"},
      {"invalid UTF-8 elsewhere",
       block_of({"TITLE=\xc3\x28\xff", "\xffLOOP=1", points[0], points[1]}), LoopPoints::Used,
       LoopPoints::Used, "loops frames 100 to 1999"},
      {"megabytes before the points", block_of({picture, points[0], points[1]}), LoopPoints::Used,
       LoopPoints::Used, "loops frames 100 to 1999"},
      {"points past 16 MiB", block_of({too_much, points[0], points[1]}), LoopPoints::None,
       LoopPoints::None, ""},
      {"a value of a megabyte", block_of({long_digits, points[1]}), LoopPoints::Ignored,
       LoopPoints::Ignored, "(LOOPSTART (1048576 bytes, not shown) is not a frame number)"},
      {"an empty block", std::string(), LoopPoints::None, LoopPoints::None, ""},
  };
  // The three containers that keep their points in comments; each rate is also the decode rate,
  // Opus at 48000, so no scaling applies.
  const struct {
    const char* name;
    int sf_format;
    CommentFormat format;
    int rate;
  } kinds[] = {
      {"t.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, CommentFormat::Flac, 44100},
      {"t.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, CommentFormat::OggVorbis, 44100},
      {"t.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, CommentFormat::OggOpus, 48000},
  };
  for (const auto& k : kinds) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(k.name) + ": " + c.what);
      TempDir dir;
      const std::string path = dir.path(k.name);
      // One channel and 4000 frames; the case's block then takes the place of the file's comments.
      write_fixture(path, k.sf_format, 1, k.rate, 4000, 0.5);
      set_comment_block(path, c.block);
      int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_NE(fd, -1);
      struct stat st;
      ASSERT_EQ(fstat(fd, &st), 0);
      off_t furthest = 0;
      // The read hook records the furthest byte any read asks for, so the last check can show that
      // no read reached past the file's size.
      ReadBytes read = [&](void* buf, size_t count, off_t offset) {
        furthest = std::max(furthest, offset + static_cast<off_t>(count));
        return pread(fd, buf, count, offset);
      };
      // The same rate is given for the points and for decoding, so positions are taken as frames
      // unchanged.
      const LoopPoints p =
          points_of_comments(read_loop_comments(k.format, st.st_size, read), 4000, k.rate, k.rate);
      close(fd);
      const LoopPoints::Kind kind = k.format == CommentFormat::Flac ? c.flac_kind : c.kind;
      expect_points(p, kind, 100, 2000, c.line);
      EXPECT_LE(furthest, st.st_size);
    }
  }
}

TEST(LoopPoints, FromInstrumentData)
{
  // Loop 1 is ping-pong at 10 to 20 and loop 2 forward at 300 to 400: the forward one must win and
  // be named loop 2.
  SF_INSTRUMENT forward_second = instrument_loop(SF_LOOP_ALTERNATING, 10, 20);
  forward_second.loop_count = 2;
  forward_second.loops[1].mode = SF_LOOP_FORWARD;
  forward_second.loops[1].start = 300;
  forward_second.loops[1].end = 400;
  // A loop whose mode is none counts as no loop at all, so the result is None, not Ignored.
  SF_INSTRUMENT no_loop = instrument_loop(SF_LOOP_NONE, 10, 20);
  const struct {
    const char* what;
    SF_INSTRUMENT instrument;
    LoopPoints::Kind kind;
    sf_count_t start, end;
    const char* line;
  } cases[] = {
      {"forward", instrument_loop(SF_LOOP_FORWARD, 100, 200), LoopPoints::Used, 100, 200,
       "loops frames 100 to 199 (its smpl chunk's loop 1), after frames 0 to 99 once"},
      {"the first forward loop", forward_second, LoopPoints::Used, 300, 400,
       "(its smpl chunk's loop 2)"},
      {"ping-pong", instrument_loop(SF_LOOP_ALTERNATING, 100, 200), LoopPoints::Ignored, 0, 0,
       "loop points of its smpl chunk's loop 1 ignored (a ping-pong loop): the whole file loops"},
      {"backward", instrument_loop(SF_LOOP_BACKWARD, 100, 200), LoopPoints::Ignored, 0, 0,
       "(a backward loop)"},
      {"a loop of no mode", no_loop, LoopPoints::None, 0, 0, ""},
      {"past the end", instrument_loop(SF_LOOP_FORWARD, 100, kFrames + 1), LoopPoints::Ignored, 0,
       0, "lies past the file's"},
      {"empty", instrument_loop(SF_LOOP_FORWARD, 100, 100), LoopPoints::Ignored, 0, 0,
       "is not before its end"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    expect_points(points_of_instrument(c.instrument, kFrames, "smpl"), c.kind, c.start, c.end,
                  c.line);
  }
}

LoopRead open_path(LoopReader* reader, const std::string& path)
{
  // EXPECT rather than ASSERT, because this helper returns a value; a failed open hands -1 to the
  // reader.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_NE(fd, -1) << path;
  return reader->open(fd);
}

// Reads |frames| frames in pieces of |piece|; stops at an event, which
// goes to |*last|.
std::vector<char> read_frames(LoopReader* reader, size_t frames, size_t piece,
                              LoopRead* last = nullptr)
{
  // Bytes per frame: the sample width times the channel count.
  const size_t fb = sample_bytes(reader->type()) * static_cast<size_t>(reader->info().channels);
  std::vector<char> out, buf(piece * fb);
  while (out.size() < frames * fb) {
    // Never asks past the frames wanted, so the last piece may be short.
    size_t ask = std::min(piece, frames - out.size() / fb);
    LoopRead r = reader->read(buf.data(), ask);
    // Only the frames the read reported are kept, so after a short read the rest of buf, left from
    // earlier reads, stays out.
    out.insert(out.end(), buf.begin(), buf.begin() + r.frames * fb);
    if (last != nullptr)
      *last = r;
    // An event ends the reading even when frames came with it; those frames are kept, and the
    // event is left in last.
    if (r.event != LoopEvent::None)
      break;
  }
  return out;
}

// A file of each kind that carries loop points, read by the reader:
// its intro once, then its loop, turn after turn, exactly as libsndfile
// decodes the file, from memory or streamed.
TEST(LoopReader, PlaysTheIntroOnceThenTheLoop)
{
  // start and end give the loop the fixture is written with and the reader must report; mode is
  // the instrument loop's mode, or 0 when the points are in comments.
  struct Case {
    const char* what;
    const char* name;
    int format;
    int rate;
    int frames;
    int start, end;  // the loop in frames of the decoded sound
    int mode;        // an instrument loop's, or 0 for comments
    std::vector<std::pair<std::string, std::string>> comments;
  };
  // In the Opus row decoded at 16 kHz, the comments' 6000 and 6000 + 36000 = 42000 count 48 kHz
  // samples and come to frames 2000 and 14000.
  const Case cases[] = {
      {"WAV smpl, 16-bit",
       "t.wav",
       SF_FORMAT_WAV | SF_FORMAT_PCM_16,
       44100,
       30011,
       7001,
       19999,
       SF_LOOP_FORWARD,
       {}},
      {"WAV smpl, float",
       "t.wav",
       SF_FORMAT_WAV | SF_FORMAT_FLOAT,
       44100,
       30011,
       5,
       30011,
       SF_LOOP_FORWARD,
       {}},
      {"WAV smpl, short: from memory",
       "t.wav",
       SF_FORMAT_WAV | SF_FORMAT_PCM_16,
       44100,
       200,
       50,
       150,
       SF_LOOP_FORWARD,
       {}},
      {"AIFF INST", "t.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 44100, 30011, 12345, 23456, 1, {}},
      {"AIFF INST, short: from memory",
       "t.aiff",
       SF_FORMAT_AIFF | SF_FORMAT_PCM_16,
       44100,
       100,
       10,
       90,
       1,
       {}},
      {"FLAC LOOPSTART, LOOPEND",
       "t.flac",
       SF_FORMAT_FLAC | SF_FORMAT_PCM_16,
       44100,
       30011,
       10007,
       25000,
       0,
       {{"LOOPSTART", "10007"}, {"LOOPEND", "25000"}}},
      {"Ogg Vorbis LOOPSTART, LOOPLENGTH",
       "t.ogg",
       SF_FORMAT_OGG | SF_FORMAT_VORBIS,
       44100,
       30011,
       9000,
       21000,
       0,
       {{"LOOPSTART", "9000"}, {"LOOPLENGTH", "12000"}}},
      {"Ogg Vorbis, short: from memory",
       "t.ogg",
       SF_FORMAT_OGG | SF_FORMAT_VORBIS,
       44100,
       100,
       30,
       70,
       0,
       {{"LOOPSTART", "30"}, {"LOOPLENGTH", "40"}}},
      {"Opus at 48 kHz, loop_start, loop_end",
       "t.opus",
       SF_FORMAT_OGG | SF_FORMAT_OPUS,
       48000,
       30000,
       6000,
       24000,
       0,
       {{"loop_start", "6000"}, {"loop_end", "24000"}}},
      // Decoded at 16 kHz: its points count 48 kHz samples.
      {"Opus at 16 kHz",
       "t.opus",
       SF_FORMAT_OGG | SF_FORMAT_OPUS,
       16000,
       16000,
       2000,
       14000,
       0,
       {{"LOOPSTART", "6000"}, {"LOOPLENGTH", "36000"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir.path(c.name);
    SF_INSTRUMENT instrument =
        instrument_loop(c.mode, static_cast<unsigned>(c.start), static_cast<unsigned>(c.end));
    // Only a WAV file gets its loop through write_fixture's instrument; an AIFF file has its loop
    // added afterwards by add_aiff_loop, and the others get comments.
    const bool smpl = c.mode != 0 && (c.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV;
    write_fixture(path, c.format, 2, c.rate, c.frames, 0.5, smpl ? &instrument : nullptr);
    if ((c.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_AIFF)
      add_aiff_loop(path, c.mode, static_cast<unsigned>(c.start), static_cast<unsigned>(c.end));
    if (!c.comments.empty())
      set_comments(path, c.comments);

    std::vector<std::string> told;
    LoopReader reader;
    // Every line the reader tells is kept, to show that it tells exactly one at open and none
    // while the loop turns.
    reader.tell_loop_points([&told](const std::string& line) { told.push_back(line); });
    ASSERT_EQ(open_path(&reader, path).event, LoopEvent::None);
    ASSERT_EQ(reader.loop_points().kind, LoopPoints::Used)
        << loop_points_line(reader.loop_points());
    EXPECT_EQ(reader.loop_points().start, c.start);
    EXPECT_EQ(reader.loop_points().end, c.end);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0], loop_points_line(reader.loop_points()));

    const std::vector<char> frames = decode_all(path, reader.type());
    const size_t fb = sample_bytes(reader.type()) * 2;
    // The intro, three whole turns and 17 frames into the fourth, read in pieces of 1013 frames so
    // that piece boundaries fall anywhere relative to the loop's.
    const size_t count =
        static_cast<size_t>(c.start) + 3 * static_cast<size_t>(c.end - c.start) + 17;
    std::vector<char> want = looped(frames, fb, c.start, c.end, count);
    std::vector<char> got = read_frames(&reader, count, 1013);
    ASSERT_EQ(got.size(), want.size());
    // Counts the matching frames from the start, so a failure names the first frame that differs.
    size_t differs = 0;
    while (differs < count && memcmp(&got[differs * fb], &want[differs * fb], fb) == 0)
      ++differs;
    EXPECT_EQ(differs, count) << "the first frame that differs";
    EXPECT_EQ(told.size(), 1u);
  }
}

// Points that cannot be honoured are told, and the whole file loops.
TEST(LoopReader, LoopsTheWholeFileWhenItsPointsCannotBeHonoured)
{
  // 3001 frames, so the loop that runs past the file ends at frame 3002, one too many.
  const int kShort = 3001;
  const struct {
    const char* what;
    const char* name;
    int format;
    SF_INSTRUMENT instrument;  // for a WAV file
    std::string comments;      // the comment block of the others
    const char* why;
  } cases[] = {
      {"start not before end", "t.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16,
       instrument_loop(SF_LOOP_FORWARD, 2000, 1000), "",
       "(its start, frame 2000, is not before its end, frame 1000)"},
      {"end past the file", "t.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16,
       instrument_loop(SF_LOOP_FORWARD, 1000, kShort + 1), "",
       "(its end, frame 3002, lies past the file's 3001 frames)"},
      {"ping-pong", "t.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16,
       instrument_loop(SF_LOOP_ALTERNATING, 1000, 2000), "", "(a ping-pong loop)"},
      {"FLAC, invalid UTF-8 in a number",
       "t.flac",
       SF_FORMAT_FLAC | SF_FORMAT_PCM_16,
       {},
       comment_block({"LOOPSTART=1\xff", "LOOPEND=2000"}),
       "(LOOPSTART (2 bytes, not shown) is not a frame number)"},
      {"Ogg Vorbis, megabytes of comments and a number too large",
       "t.ogg",
       SF_FORMAT_OGG | SF_FORMAT_VORBIS,
       {},
       comment_block({"PICTURE=" + std::string(2 << 20, 'p'), "LOOPSTART=1",
                      "LOOPLENGTH=99999999999999999999"}),
       "(LOOPLENGTH \"99999999999999999999\" is not a frame number)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir.path(c.name);
    const bool wav = (c.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV;
    // Only the WAV rows use their instrument; the others carry their points in a comment block
    // instead.
    write_fixture(path, c.format, 2, 44100, kShort, 0.9, wav ? &c.instrument : nullptr);
    if (!wav)
      set_comment_block(path, c.comments);
    std::vector<std::string> told;
    LoopReader reader;
    reader.tell_loop_points([&told](const std::string& line) { told.push_back(line); });
    ASSERT_EQ(open_path(&reader, path).event, LoopEvent::None);
    EXPECT_EQ(reader.loop_points().kind, LoopPoints::Ignored);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find(c.why), std::string::npos) << told[0];
    // Three whole turns of the file and 5 frames more, which must repeat the whole decoded file
    // from its first frame.
    std::vector<char> got = read_frames(&reader, kShort * 3 + 5, 1000);
    std::vector<char> frames = decode_all(path, reader.type());
    std::string bytes(got.begin(), got.end());
    EXPECT_TRUE(is_loop_of(bytes, frames, sample_bytes(reader.type()) * 2));
  }
}

// A read that fails inside the loop: the reader goes on from the frame it
// stopped at once the file reads again, the loop unchanged.
TEST(LoopReader, GoesOnInsideTheLoopAfterAReadError)
{
  TempDir dir;
  const std::string path = dir.path("t.wav");
  // The loop is 20000 frames long after a 4000-frame intro, and the first read takes 24100 frames:
  // the intro, one turn and 100 frames into the second.
  const int kStart = 4000, kEnd = 24000;
  SF_INSTRUMENT in = instrument_loop(SF_LOOP_FORWARD, kStart, kEnd);
  write_fixture(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, 30011, 0.9, &in);
  ReadFault fault;
  int failures = 0;
  LoopReader reader([&](int fd, void* buf, size_t count, off_t offset) {
    return read_with_fault(fault, &failures, pread, fd, buf, count, offset);
  });
  ASSERT_EQ(open_path(&reader, path).event, LoopEvent::None);
  const std::vector<char> frames = decode_all(path, SampleType::Int16);
  const size_t total = kStart + 3 * (kEnd - kStart);
  std::vector<char> got = read_frames(&reader, kStart + (kEnd - kStart) + 100, 1000);
  // Frame 15000 of the loop's second turn and on cannot be read for a
  // while: the frames end the file.
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // A stereo 16-bit frame takes 4 bytes, so this offset is where frame 15000 begins, with the
  // 30011 frames at the file's end; reads from there on fail with EIO.
  fault = ReadFault{EIO, st.st_size - (30011 - 15000) * 4, false};
  LoopRead last;
  // Stops at the read error after 4000 + 20000 + 11000 = 35000 frames, since the second turn
  // reaches file frame 15000 after 11000 of its frames.
  std::vector<char> more = read_frames(&reader, total, 1000, &last);
  EXPECT_EQ(last.event, LoopEvent::ReadError);
  got.insert(got.end(), more.begin(), more.end());
  EXPECT_EQ(got.size() / 4, static_cast<size_t>(kStart + (kEnd - kStart) + 15000 - kStart));
  // While the fault holds, a further read fails again and brings no frames.
  more = read_frames(&reader, 1000, 1000, &last);
  EXPECT_EQ(last.event, LoopEvent::ReadError);
  EXPECT_TRUE(more.empty());
  // With the fault cleared, the rest, up to the intro and three turns, 64000 frames in all, must
  // follow without a gap or a repeated frame.
  fault = ReadFault{};
  more = read_frames(&reader, total - got.size() / 4, 1000, &last);
  EXPECT_EQ(last.event, LoopEvent::None);
  got.insert(got.end(), more.begin(), more.end());
  ASSERT_EQ(got.size(), total * 4);
  EXPECT_TRUE(got == looped(frames, 4, kStart, kEnd, total));
  EXPECT_EQ(reader.loop_points().start, kStart);
}

// A file rewritten while it plays has its points read again: new points
// loop from the end of the loop on, and a file without points loops whole.
TEST(LoopReader, ReadsThePointsOfARewrittenFileAgain)
{
  TempDir dir;
  const std::string path = dir.path("t.wav"), other = dir.path("other.wav"),
                    plain = dir.path("plain.wav");
  const int kFrames = 30011;
  // The first loop covers frames 1000 to 10999; the second, which other.wav carries over the same
  // frames, covers 2000 to 11999.
  SF_INSTRUMENT first = instrument_loop(SF_LOOP_FORWARD, 1000, 11000);
  SF_INSTRUMENT second = instrument_loop(SF_LOOP_FORWARD, 2000, 12000);
  write_fixture(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, kFrames, 0.9, &first);
  // The same frames, other points; then the same frames with none.
  write_fixture(other, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, kFrames, 0.9, &second);
  write_fixture(plain, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, kFrames, 0.9);
  const std::vector<char> frames = decode_all(path, SampleType::Int16);
  ASSERT_TRUE(frames == decode_all(other, SampleType::Int16));

  std::vector<std::string> told;
  LoopReader reader;
  reader.tell_loop_points([&told](const std::string& line) { told.push_back(line); });
  ASSERT_EQ(open_path(&reader, path).event, LoopEvent::None);
  // Into the second turn of the first loop.
  std::vector<char> got = read_frames(&reader, 1000 + 10000 + 5000, 1000);

  // Overwrites the file while the reader has it open; the next reads must find the new points.
  write_file(path, read_file(other));
  std::vector<char> more = read_frames(&reader, 5000 + 2 * 10000, 1000);
  got.insert(got.end(), more.begin(), more.end());
  std::vector<char> want = looped(frames, 4, 1000, 11000, 16000);
  // Playback goes on from file frame 6000, where it stood, now inside the new loop: looped's frame
  // 6000 with a 2000-frame intro is file frame 6000.
  std::vector<char> then = looped(frames, 4, 2000, 12000, 6000 + more.size() / 4);
  // Frame 6000 on, in the new loop.
  want.insert(want.end(), then.begin() + 6000 * 4, then.end());
  EXPECT_TRUE(got == want);
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[1],
            "loops frames 2000 to 11999 (its smpl chunk's loop 1), after frames 0 to "
            "1999 once");

  // The same frames with no points at all, which must be told and make the whole file loop.
  write_file(path, read_file(plain));
  more = read_frames(&reader, 2 * kFrames, 1000);
  EXPECT_EQ(reader.loop_points().kind, LoopPoints::None);
  ASSERT_EQ(told.size(), 3u);
  EXPECT_EQ(told[2], "carries no loop points now: the whole file loops");
  // The whole file from the frame that was due, then from its start.
  std::string bytes(more.begin(), more.end());
  // Where playback stood: the 25000 frames after the first rewrite start at file frame 6000, take
  // 6000 to reach 12000, and the other 19000 wrap around the 10000-frame loop to 2000 + 9000 =
  // 11000.
  const size_t at = 2000 + (25000 - 6000) % 10000;
  const std::string whole(frames.begin(), frames.end());
  EXPECT_EQ(bytes.substr(0, (kFrames - at) * 4), whole.substr(at * 4));
  EXPECT_TRUE(is_loop_of(bytes.substr((kFrames - at) * 4), frames, 4));
}

}  // namespace
