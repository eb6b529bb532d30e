/*
 * Turns what a sound file says about its loop into a LoopPoints value, and that value into a line
 * of text. read_loop_points chooses the source by format: FLAC, Ogg Vorbis and Ogg Opus are read
 * through their comments, other Ogg codecs yield nothing, and every other format goes through
 * libsndfile's instrument data. A loop that passes parsing is handed to checked, which keeps it
 * only if it is not empty and ends inside the file. Every other outcome is Ignored, carrying a
 * source and a reason, or None when nothing was found.
 */
#include "loop_points.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <limits>
#include <map>
#include <type_traits>

bool operator==(const LoopPoints& a, const LoopPoints& b)
{
  return a.kind == b.kind && a.start == b.start && a.end == b.end && a.source == b.source &&
         a.why == b.why;
}

// end is one past the loop's last frame, so the line prints end - 1: start 1000 and end 4000 give
// "loops frames 1000 to 3999", and the intro clause "after frames 0 to 999 once" appears only when
// start is above 0.
std::string loop_points_line(const LoopPoints& points)
{
  switch (points.kind) {
  case LoopPoints::None:
    return "";
  case LoopPoints::Ignored:
    return "loop points of " + points.source + " ignored (" + points.why +
           "): the whole file loops";
  case LoopPoints::Used:
    break;
  }
  std::string line = "loops frames " + std::to_string(points.start) + " to " +
                     std::to_string(points.end - 1) + " (" + points.source + ")";
  if (points.start > 0)
    line += ", after frames 0 to " + std::to_string(points.start - 1) + " once";
  return line;
}

namespace {

LoopPoints ignored(const std::string& source, const std::string& why)
{
  LoopPoints p;
  p.kind = LoopPoints::Ignored;
  p.source = source;
  p.why = why;
  return p;
}

// [start, end) of a file of |frames| frames, or why it cannot loop.
LoopPoints checked(sf_count_t start, sf_count_t end, sf_count_t frames, const std::string& source)
{
  // The end is tested first, so a loop that is both inverted and past the file is reported as past
  // the file; an end equal to the frame count passes, being exclusive.
  if (end > frames)
    return ignored(source, "its end, frame " + std::to_string(end) + ", lies past the file's " +
                               std::to_string(frames) + " frames");
  if (start >= end)
    return ignored(source, "its start, frame " + std::to_string(start) +
                               ", is not before its end, frame " + std::to_string(end));
  LoopPoints p;
  p.kind = LoopPoints::Used;
  p.start = start;
  p.end = end;
  p.source = source;
  return p;
}

// A comment's value as a count: digits, blanks around them allowed.
bool parse_count(const std::string& text, sf_count_t* value)
{
  // Blanks and tabs at either end are skipped; an empty or all-blank value fails, as does any
  // other character, a sign included, so "-5" fails at its minus.
  size_t i = text.find_first_not_of(" \t");
  size_t last = text.find_last_not_of(" \t");
  if (i == std::string::npos)
    return false;
  const sf_count_t kMax = std::numeric_limits<sf_count_t>::max();
  sf_count_t v = 0;
  for (; i <= last; ++i) {
    if (!isdigit(static_cast<unsigned char>(text[i])))
      return false;
    int digit = text[i] - '0';
    // Refuses any digit that would carry v * 10 + digit past the type's maximum, so twenty nines
    // fail here instead of wrapping.
    if (v > (kMax - digit) / 10)
      return false;
    v = v * 10 + digit;
  }
  *value = v;
  return true;
}

// Why the value |text| of the comment |key| is not used: the value shown
// when it is short printable ASCII, its length otherwise, so that the
// line stays one short line of text whatever the file holds.
std::string not_a_number(const std::string& key, const std::string& text)
{
  // Only values of at most 40 bytes, every one of them between 0x20 and 0x7e, are quoted; a value
  // holding any other byte, or a megabyte of digits, is reported by its length alone.
  const size_t kShown = 40;
  bool printable = text.size() <= kShown && std::all_of(text.begin(), text.end(), [](char c) {
                     return c >= 0x20 && c < 0x7f;
                   });
  if (printable)
    return key + " \"" + text + "\" is not a frame number";
  return key + " (" + std::to_string(text.size()) + " bytes, not shown) is not a frame number";
}

// Folds key names to upper case, so "loopStart" and "LOOPSTART" meet the same map entry.
std::string upper(std::string s)
{
  for (char& c : s)
    c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

LoopPoints points_of_instrument(const SF_INSTRUMENT& instrument, sf_count_t frames,
                                const std::string& chunk)
{
  // At most 16 loops are looked at, the size of SF_INSTRUMENT's loops array, whatever loop_count
  // claims; a zero or negative count looks at none.
  const int count = std::min(instrument.loop_count, 16);
  // first and number keep the earliest loop with any mode, the one named in the message when no
  // forward loop turns up.
  const std::remove_reference_t<decltype(instrument.loops[0])>* first = nullptr;
  int number = 0;
  for (int i = 0; i < count; ++i) {
    const auto& loop = instrument.loops[i];
    if (loop.mode == SF_LOOP_NONE)
      continue;
    if (first == nullptr) {
      first = &loop;
      number = i + 1;
    }
    // The first forward loop wins even after an earlier ping-pong or backward one: loop 1
    // alternating and loop 2 forward yield loop 2.
    if (loop.mode == SF_LOOP_FORWARD) {
      std::string source = "its " + chunk + " chunk's loop " + std::to_string(i + 1);
      return checked(loop.start, loop.end, frames, source);
    }
  }
  if (first == nullptr)
    return LoopPoints{};
  // Reached only when every loop with a mode was not forward; any mode other than backward is
  // reported as a ping-pong loop.
  return ignored("its " + chunk + " chunk's loop " + std::to_string(number),
                 first->mode == SF_LOOP_BACKWARD ? "a backward loop" : "a ping-pong loop");
}

LoopPoints points_of_comments(const Comments& comments, sf_count_t frames, int points_rate,
                              int rate)
{
  // The first value of each key, by its name in upper case.
  std::map<std::string, std::string> found;
  // emplace leaves an existing key alone, so among names that match once upper-cased, the field
  // met first wins, and only the first of its values counts; fields without values are skipped.
  for (const auto& field : comments) {
    if (!field.second.empty())
      found.emplace(upper(field.first), field.second.front());
  }
  // Tries the plain name, then the one with an underscore, and reports through name which of the
  // two matched, in its upper-case form, so that messages quote it.
  auto take = [&found](const char* key, const char* other, std::string* name) {
    for (const char* k : {key, other}) {
      auto it = found.find(k);
      if (it != found.end()) {
        *name = k;
        return static_cast<const std::string*>(&it->second);
      }
    }
    return static_cast<const std::string*>(nullptr);
  };
  std::string start_key, length_key, end_key;
  const std::string* start_text = take("LOOPSTART", "LOOP_START", &start_key);
  const std::string* length_text = take("LOOPLENGTH", "LOOP_LENGTH", &length_key);
  const std::string* end_text = take("LOOPEND", "LOOP_END", &end_key);
  if (start_text == nullptr) {
    if (length_text == nullptr && end_text == nullptr)
      return LoopPoints{};
    return ignored("its comments",
                   "no LOOPSTART beside " + (length_text != nullptr ? length_key : end_key));
  }
  std::string source = "its comments " + start_key;
  // When both LOOPLENGTH and LOOPEND are present, the length is used and the end is neither parsed
  // nor named.
  const std::string* last_text = length_text != nullptr ? length_text : end_text;
  if (last_text != nullptr)
    source += ", " + (length_text != nullptr ? length_key : end_key);
  sf_count_t start = 0, last = 0;
  if (!parse_count(*start_text, &start))
    return ignored(source, not_a_number(start_key, *start_text));
  if (last_text != nullptr && !parse_count(*last_text, &last)) {
    const std::string& key = length_text != nullptr ? length_key : end_key;
    return ignored(source, not_a_number(key, *last_text));
  }
  // A length becomes an end by adding start, saturating at the maximum: start 1 with length
  // 9223372036854775807 gives the maximum, which then fails as lying past the file.
  if (length_text != nullptr) {
    if (last > std::numeric_limits<sf_count_t>::max() - start)
      last = std::numeric_limits<sf_count_t>::max();
    else
      last += start;
  }
  // To the file's frames: positions too large for that lie past its end
  // anyway.
  auto scale = [&](sf_count_t v) {
    // Start 3000 counted at 48000 in a file decoded at 16000 becomes 3000 * 16000 / 48000 = 1000,
    // rounded down; a value whose product would overflow becomes the maximum instead.
    if (points_rate == rate)
      return v;
    if (v > std::numeric_limits<sf_count_t>::max() / rate)
      return std::numeric_limits<sf_count_t>::max();
    return v * rate / points_rate;
  };
  start = scale(start);
  // Without a length or an end, the loop runs to the file's last frame.
  sf_count_t end = last_text != nullptr ? scale(last) : frames;
  // This is tested here, with its own message, because checked would call the file's end the
  // loop's end.
  if (last_text == nullptr && start >= frames)
    return ignored(source, "its start, frame " + std::to_string(start) +
                               ", is not before the file's end, frame " + std::to_string(frames));
  return checked(start, end, frames, source);
}

LoopPoints read_loop_points(SNDFILE* file, const SF_INFO& info, off_t size, const ReadBytes& read)
{
  // The type mask picks the container and the sub mask the codec; only Ogg needs both.
  const int major = info.format & SF_FORMAT_TYPEMASK;
  const int sub = info.format & SF_FORMAT_SUBMASK;
  if (major == SF_FORMAT_FLAC)
    return points_of_comments(read_loop_comments(CommentFormat::Flac, size, read), info.frames,
                              info.samplerate, info.samplerate);
  if (major == SF_FORMAT_OGG && sub == SF_FORMAT_OPUS) {
    // Every position in an Ogg Opus stream counts samples at 48 kHz,
    // whatever rate it is decoded at (libsndfile decodes it at the
    // lowest of Opus's rates at or above its input's).
    return points_of_comments(read_loop_comments(CommentFormat::OggOpus, size, read), info.frames,
                              48000, info.samplerate);
  }
  if (major == SF_FORMAT_OGG && sub == SF_FORMAT_VORBIS)
    return points_of_comments(read_loop_comments(CommentFormat::OggVorbis, size, read), info.frames,
                              info.samplerate, info.samplerate);
  // Other Ogg codecs carry no points that are read here.
  if (major == SF_FORMAT_OGG)
    return LoopPoints{};
  // Zeroed, so any field libsndfile leaves unset reads as zero.
  SF_INSTRUMENT instrument = {};
  if (sf_command(file, SFC_GET_INSTRUMENT, &instrument, sizeof instrument) != SF_TRUE)
    return LoopPoints{};
  // AIFF is named "INST", the three RIFF-style containers "smpl", and any other format that has
  // instrument data the plain "instrument".
  const char* chunk =
      major == SF_FORMAT_AIFF ? "INST"
      : major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_RF64
          ? "smpl"
          : "instrument";
  return points_of_instrument(instrument, info.frames, chunk);
}
