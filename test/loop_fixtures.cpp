/*
 * Builds loop-carrying fixtures by rewriting a file's bytes directly. AIFF files get MARK and INST
 * chunks appended and their FORM size rewritten, FLAC files get their metadata blocks rebuilt
 * around one new VORBIS_COMMENT block, and Ogg streams get their header packets repaged through
 * libogg with the comment packet swapped in. Every failure goes through cannot(), which aborts, so
 * no caller handles errors. looped() traces the frames a reader should give for a loop.
 */
#include "loop_fixtures.h"

#include <ogg/ogg.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support.h"

namespace {

[[noreturn]] void cannot(const std::string& what)
{
  fprintf(stderr, "cannot %s\n", what.c_str());
  abort();
}

// Big-endian, as AIFF chunks store numbers; put32 writes the high half first.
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

// Little-endian, as comment block lengths are stored; only the low 32 bits of |v| are kept.
void put32le(std::string* out, size_t v)
{
  for (int i = 0; i < 4; ++i)
    out->push_back(static_cast<char>(v >> (8 * i) & 0xff));
}

// The FLAC file |file| with |block| as its only VORBIS_COMMENT block,
// right after its STREAMINFO.
std::string flac_with(const std::string& file, const std::string& block)
{
  // A FLAC block length is a 24-bit field, so a block of 2^24 bytes or more cannot be written.
  if (file.compare(0, 4, "fLaC") != 0 || block.size() >= 1u << 24)
    cannot("put a comment block into a FLAC file");
  // Each string is one type byte, with the last-block flag cleared, then the block's contents. Any
  // existing VORBIS_COMMENT (type 4) is left out, so the new one is the only one.
  std::vector<std::string> blocks;  // type, then contents
  size_t at = 4;
  for (bool last = false; !last;) {
    if (at + 4 > file.size())
      cannot("read a FLAC file's metadata");
    const auto* h = reinterpret_cast<const unsigned char*>(file.data() + at);
    // Bit 7 marks the last metadata block; the audio frames start right after it.
    last = (h[0] & 0x80) != 0;
    size_t length = static_cast<size_t>(h[1]) << 16 | static_cast<size_t>(h[2]) << 8 | h[3];
    if ((h[0] & 0x7f) != 4)
      blocks.push_back(std::string(1, static_cast<char>(h[0] & 0x7f)) +
                       file.substr(at + 4, length));
    at += 4 + length;
  }
  // Index 1 puts the new block right after the first kept block, STREAMINFO.
  blocks.insert(blocks.begin() + 1, std::string(1, 4) + block);
  std::string out = "fLaC";
  for (size_t i = 0; i < blocks.size(); ++i) {
    size_t length = blocks[i].size() - 1;
    // The last-block flag is set anew, on the final block only, since the blocks' order changed.
    out.push_back(static_cast<char>(blocks[i][0] | (i + 1 == blocks.size() ? 0x80 : 0)));
    out.push_back(static_cast<char>(length >> 16 & 0xff));
    out.push_back(static_cast<char>(length >> 8 & 0xff));
    out.push_back(static_cast<char>(length & 0xff));
    out += blocks[i].substr(1);
  }
  return out + file.substr(at);
}

void append(std::string* out, const ogg_page& page)
{
  out->append(reinterpret_cast<const char*>(page.header), static_cast<size_t>(page.header_len));
  out->append(reinterpret_cast<const char*>(page.body), static_cast<size_t>(page.body_len));
}

// The Ogg file |file| whose first |headers| packets are its headers, with
// |packet| as its second: libogg pages the headers anew, and the pages
// after them are kept, numbered on from the new headers'.
std::string ogg_with(const std::string& file, const std::string& packet, int headers)
{
  ogg_sync_state sync;
  ogg_sync_init(&sync);
  char* buf = ogg_sync_buffer(&sync, static_cast<long>(file.size()));
  memcpy(buf, file.data(), file.size());
  ogg_sync_wrote(&sync, static_cast<long>(file.size()));
  ogg_stream_state in, out;
  std::string made;
  int packets = 0;
  long number = 0;
  ogg_page page;
  while (ogg_sync_pageout(&sync, &page) == 1) {
    // Both streams take the first page's serial number, so the pages kept after the headers still
    // belong to the stream.
    if (packets == 0 && number == 0) {
      ogg_stream_init(&in, ogg_page_serialno(&page));
      ogg_stream_init(&out, ogg_page_serialno(&page));
    }
    if (packets < headers) {
      ogg_stream_pagein(&in, &page);
      ogg_packet p;
      while (ogg_stream_packetout(&in, &p) == 1) {
        // A header page that also carries a packet after the headers cannot be repaged without
        // splitting it.
        if (packets == headers)
          cannot("find a page boundary after an Ogg file's headers");
        // Packet 1 is the comment header, whose contents become |packet|.
        if (packets == 1) {
          p.packet = reinterpret_cast<unsigned char*>(const_cast<char*>(packet.data()));
          p.bytes = static_cast<long>(packet.size());
        }
        p.granulepos = 0;
        ogg_stream_packetin(&out, &p);
        // The first header alone on the first page, the rest from the
        // next page on.
        if (++packets == 1 || packets == headers) {
          ogg_page made_page;
          while (ogg_stream_flush(&out, &made_page) != 0)
            append(&made, made_page);
        }
      }
      // Numbering of the kept pages goes on from the last header page written.
      number = out.pageno;
      continue;
    }
    // Bytes 18 to 21 of an Ogg page header hold its sequence number, little-endian; the change
    // invalidates the CRC, which ogg_page_checksum_set recomputes.
    for (int i = 0; i < 4; ++i)
      page.header[18 + i] = static_cast<unsigned char>(number >> (8 * i) & 0xff);
    ++number;
    ogg_page_checksum_set(&page);
    append(&made, page);
  }
  if (packets < headers)
    cannot("read an Ogg file's headers");
  ogg_stream_clear(&in);
  ogg_stream_clear(&out);
  ogg_sync_clear(&sync);
  return made;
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
  // Two markers of 8 bytes each (id, position, and an empty name padded to 2 bytes) after the
  // 2-byte count: 18.
  put32(&mark, 2 + 2 * 8);
  put16(&mark, 2);
  for (unsigned id : {1u, 2u}) {
    put16(&mark, id);
    put32(&mark, id == 1 ? start : end);
    put16(&mark, 0);  // an empty name, padded to an even length
  }
  std::string inst = "INST";
  // Six note and velocity bytes, the gain, then two loops of 6 bytes each (mode, start marker, end
  // marker): 20.
  put32(&inst, 20);
  inst += std::string{60, 0, 0, 127, 1, 127};      // notes and velocities
  put16(&inst, 0);                                 // gain
  put16(&inst, static_cast<unsigned>(play_mode));  // the sustain loop
  // The sustain loop runs from marker 1 (|start|) to marker 2 (|end|).
  put16(&inst, 1);
  put16(&inst, 2);
  put16(&inst, 0);  // no release loop
  put16(&inst, 0);
  put16(&inst, 0);
  file += mark + inst;
  std::string size;
  // The FORM size counts everything after its own 8-byte header.
  put32(&size, file.size() - 8);
  file.replace(4, 4, size);
  write_file(path, file);
}

std::string comment_block(const std::vector<std::string>& entries)
{
  std::string block;
  const std::string vendor = "wavorbit tests";
  put32le(&block, vendor.size());
  block += vendor;
  put32le(&block, entries.size());
  for (const auto& e : entries) {
    put32le(&block, e.size());
    block += e;
  }
  return block;
}

void set_comment_block(const std::string& path, const std::string& block)
{
  std::string file = read_file(path);
  if (ends_with(path, ".flac"))
    file = flac_with(file, block);
  else if (ends_with(path, ".opus"))
    file = ogg_with(file, "OpusTags" + block, 2);
  else if (ends_with(path, ".ogg"))
    file = ogg_with(file, "\x03vorbis" + block + "\x01", 3);
  else
    cannot("set the comments of " + path);
  write_file(path, file);
}

void set_comments(const std::string& path,
                  const std::vector<std::pair<std::string, std::string>>& comments)
{
  std::vector<std::string> entries;
  for (const auto& c : comments)
    entries.push_back(c.first + "=" + c.second);
  set_comment_block(path, comment_block(entries));
}

std::vector<char> looped(const std::vector<char>& frames, size_t frame_bytes, size_t start,
                         size_t end, size_t count)
{
  std::vector<char> out;
  out.reserve(count * frame_bytes);
  // |at| wraps from |end| back to |start|: with start 2, end 4 and count 6 the frames are 0, 1, 2,
  // 3, 2, 3.
  for (size_t i = 0, at = 0; i < count; ++i) {
    out.insert(out.end(), frames.begin() + at * frame_bytes,
               frames.begin() + (at + 1) * frame_bytes);
    if (++at == end)
      at = start;
  }
  return out;
}
