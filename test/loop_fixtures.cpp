#include "loop_fixtures.h"

#include <flacfile.h>
#include <opusfile.h>
#include <tstring.h>
#include <vorbisfile.h>
#include <xiphcomment.h>

#include <cstdio>
#include <cstdlib>

#include "support.h"

namespace {

[[noreturn]] void cannot(const std::string& what)
{
  fprintf(stderr, "cannot %s\n", what.c_str());
  abort();
}

void put16(std::string* out, unsigned v)
{
  out->push_back(static_cast<char>(v >> 8 & 0xff));
  out->push_back(static_cast<char>(v & 0xff));
}

void put32(std::string* out, unsigned long v)
{
  put16(out, static_cast<unsigned>(v >> 16 & 0xffff));
  put16(out, static_cast<unsigned>(v & 0xffff));
}

bool ends_with(const std::string& s, const std::string& end)
{
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

void set_fields(TagLib::Ogg::XiphComment* tag,
                const std::vector<std::pair<std::string, std::string>>& comments)
{
  for (const auto& c : comments)
    tag->addField(TagLib::String(c.first, TagLib::String::UTF8),
                  TagLib::String(c.second, TagLib::String::UTF8), false);
}

}  // namespace

SF_INSTRUMENT instrument_loop(int mode, unsigned start, unsigned end)
{
  SF_INSTRUMENT in = {};
  in.basenote = 60;
  in.key_hi = 127;
  in.velocity_hi = 127;
  in.loop_count = 1;
  in.loops[0].mode = mode;
  in.loops[0].start = start;
  in.loops[0].end = end;
  return in;
}

void add_aiff_loop(const std::string& path, int play_mode, unsigned start, unsigned end)
{
  std::string file = read_file(path);
  if (file.size() < 12 || file.compare(0, 4, "FORM") != 0 || file.compare(8, 4, "AIFF") != 0)
    cannot("find an AIFF file in " + path);
  std::string mark = "MARK";
  put32(&mark, 2 + 2 * 8);
  put16(&mark, 2);
  for (unsigned id : {1u, 2u}) {
    put16(&mark, id);
    put32(&mark, id == 1 ? start : end);
    put16(&mark, 0);  // an empty name, padded to an even length
  }
  std::string inst = "INST";
  put32(&inst, 20);
  inst += std::string{60, 0, 0, 127, 1, 127};      // notes and velocities
  put16(&inst, 0);                                 // gain
  put16(&inst, static_cast<unsigned>(play_mode));  // the sustain loop
  put16(&inst, 1);
  put16(&inst, 2);
  put16(&inst, 0);  // no release loop
  put16(&inst, 0);
  put16(&inst, 0);
  file += mark + inst;
  std::string size;
  put32(&size, file.size() - 8);
  file.replace(4, 4, size);
  write_file(path, file);
}

void set_comments(const std::string& path,
                  const std::vector<std::pair<std::string, std::string>>& comments)
{
  bool saved = false;
  auto save = [&](auto& f, TagLib::Ogg::XiphComment* tag) {
    if (f.isValid() && tag != nullptr) {
      set_fields(tag, comments);
      saved = f.save();
    }
  };
  if (ends_with(path, ".flac")) {
    TagLib::FLAC::File f(path.c_str());
    save(f, f.isValid() ? f.xiphComment(true) : nullptr);
  } else if (ends_with(path, ".opus")) {
    TagLib::Ogg::Opus::File f(path.c_str());
    save(f, f.tag());
  } else if (ends_with(path, ".ogg")) {
    TagLib::Ogg::Vorbis::File f(path.c_str());
    save(f, f.tag());
  }
  if (!saved)
    cannot("set the comments of " + path);
}

std::vector<char> looped(const std::vector<char>& frames, size_t frame_bytes, size_t start,
                         size_t end, size_t count)
{
  std::vector<char> out;
  out.reserve(count * frame_bytes);
  for (size_t i = 0, at = 0; i < count; ++i) {
    out.insert(out.end(), frames.begin() + at * frame_bytes,
               frames.begin() + (at + 1) * frame_bytes);
    if (++at == end)
      at = start;
  }
  return out;
}
