/*
 * Reads the LOOP* comments of FLAC, Ogg Vorbis and Ogg Opus files. read_loop_comments() picks a
 * reader by format. Each reader pulls the file's bytes through a Bytes, which stops at
 * kMaxCommentBytes. The FLAC reader drives libFLAC's decoder through callbacks that share one
 * FlacRead, and stops once the VORBIS_COMMENT block has been taken. The Ogg reader feeds libogg
 * 4096-byte chunks, follows the first logical stream, checks its first packet and parses the
 * second. Every entry goes through take_comment(), which filters the keys.
 */
#include "xiph_comments.h"

#include <FLAC/stream_decoder.h>
#include <ogg/ogg.h>
#include <opusfile.h>
#include <vorbis/codec.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>

// The key is the bytes before the first '=', upper-cased. For example, "LoopStart=4410" becomes
// key "LOOPSTART" with value "4410".
void take_comment(Comments* comments, const char* entry, size_t length)
{
  const char* equals = static_cast<const char*>(memchr(entry, '=', length));
  if (equals == nullptr)
    return;
  std::string key(entry, equals);
  for (char& c : key)
    c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  // A key shorter than four bytes is compared whole, so "LOO" or an empty key ("=x") is dropped.
  if (key.compare(0, 4, "LOOP") != 0)
    return;
  // operator[] creates the key's entry. Only the first value is stored, so a second LOOPSTART
  // entry is ignored.
  auto& values = (*comments)[key];
  if (values.empty())
    values.emplace_back(equals + 1, entry + length);
}

namespace {

// The file's bytes from 0 on, as the libraries ask for them, no further
// than its end or kMaxCommentBytes.
class Bytes {
 public:
  // For a 20 MiB file, reads stop at 16 MiB; a 1 KiB file ends at 1 KiB.
  Bytes(off_t size, const ReadBytes& read) : read_(read), end_(std::min(size, kMaxCommentBytes)) {}

  // Reads up to |count| bytes into |buf|: 0 at the end, -1 for a failed
  // read.
  ssize_t next(void* buf, size_t count)
  {
    if (at_ >= end_)
      return 0;
    // The count is clipped to what is left: at_ 96, end_ 100 and count 4096 ask read_ for 4 bytes.
    count = static_cast<size_t>(std::min<off_t>(static_cast<off_t>(count), end_ - at_));
    ssize_t n = read_(buf, count, at_);
    // A failed read leaves at_ where it was.
    if (n > 0)
      at_ += n;
    return n;
  }
  bool at_end() const { return at_ >= end_; }

 private:
  // A reference, so the ReadBytes must outlive this Bytes.
  const ReadBytes& read_;
  off_t end_;
  off_t at_ = 0;
};

// FLAC: the stream decoder, told to hand over the VORBIS_COMMENT block
// only, reads the metadata blocks and stops at the first frame; the
// reads stop as soon as the comments are there.
struct FlacRead {
  Bytes bytes;
  Comments comments;
  bool done = false;
};

FLAC__StreamDecoderReadStatus flac_read(const FLAC__StreamDecoder*, FLAC__byte buffer[],
                                        size_t* bytes, void* data)
{
  auto* r = static_cast<FlacRead*>(data);
  // Once the comments are taken, the next read aborts, which ends the decoder's processing.
  if (r->done)
    return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
  ssize_t n = r->bytes.next(buffer, *bytes);
  if (n < 0)
    return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
  *bytes = static_cast<size_t>(n);
  return n == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM
                : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

FLAC__bool flac_eof(const FLAC__StreamDecoder*, void* data)
{
  return static_cast<FlacRead*>(data)->bytes.at_end();
}

FLAC__StreamDecoderWriteStatus flac_write(const FLAC__StreamDecoder*, const FLAC__Frame*,
                                          const FLAC__int32* const[], void*)
{
  // Reaching a frame means the metadata is over, and samples are not wanted.
  return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
}

void flac_metadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* block, void* data)
{
  auto* r = static_cast<FlacRead*>(data);
  // Skips any further VORBIS_COMMENT block once one has been taken.
  if (block->type != FLAC__METADATA_TYPE_VORBIS_COMMENT || r->done)
    return;
  const FLAC__StreamMetadata_VorbisComment& vc = block->data.vorbis_comment;
  for (FLAC__uint32 i = 0; i < vc.num_comments; ++i) {
    if (vc.comments[i].entry != nullptr)
      take_comment(&r->comments, reinterpret_cast<const char*>(vc.comments[i].entry),
                   vc.comments[i].length);
  }
  r->done = true;
}

// Errors are ignored; whatever comments were taken by then are returned.
void flac_error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}

Comments flac_comments(off_t size, const ReadBytes& read)
{
  FlacRead r{Bytes(size, read), {}, false};
  // Declared after r, so the decoder is deleted before the state its callbacks point to.
  std::unique_ptr<FLAC__StreamDecoder, void (*)(FLAC__StreamDecoder*)> decoder(
      FLAC__stream_decoder_new(), FLAC__stream_decoder_delete);
  if (decoder == nullptr)
    return {};
  FLAC__stream_decoder_set_md5_checking(decoder.get(), false);
  // Ignore every block type, then ask for VORBIS_COMMENT only; without the first call the decoder
  // would also hand over STREAMINFO.
  FLAC__stream_decoder_set_metadata_ignore_all(decoder.get());
  FLAC__stream_decoder_set_metadata_respond(decoder.get(), FLAC__METADATA_TYPE_VORBIS_COMMENT);
  if (FLAC__stream_decoder_init_stream(decoder.get(), flac_read, nullptr, nullptr, nullptr,
                                       flac_eof, flac_write, flac_metadata, flac_error,
                                       &r) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
    return {};
  // Its result is not checked; if the comment block was never reached, r.comments stays empty.
  FLAC__stream_decoder_process_until_end_of_metadata(decoder.get());
  return std::move(r.comments);
}

// Adds the comments of the OpusTags packet |packet| to |comments|.
void take_opus_tags(const ogg_packet& packet, Comments* comments)
{
  OpusTags tags;
  // A packet that does not parse adds nothing.
  if (opus_tags_parse(&tags, packet.packet, static_cast<size_t>(packet.bytes)) != 0)
    return;
  for (int i = 0; i < tags.comments; ++i)
    take_comment(comments, tags.user_comments[i], static_cast<size_t>(tags.comment_lengths[i]));
  opus_tags_clear(&tags);
}

// The state of libogg and libvorbis while an Ogg file's first two
// packets are read.
struct OggRead {
  OggRead()
  {
    ogg_sync_init(&sync);
    vorbis_info_init(&info);
    vorbis_comment_init(&comment);
  }
  ~OggRead()
  {
    // The stream state is set up only at the first page that begins a stream, so it is cleared
    // only then.
    if (stream_open)
      ogg_stream_clear(&stream);
    ogg_sync_clear(&sync);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
  }
  OggRead(const OggRead&) = delete;
  OggRead& operator=(const OggRead&) = delete;

  ogg_sync_state sync;
  ogg_stream_state stream;
  bool stream_open = false;
  vorbis_info info;
  vorbis_comment comment;
};

// Ogg: the first logical stream's first packet (its identification
// header) and second (its comments), through libogg's pages.
Comments ogg_comments(bool opus, off_t size, const ReadBytes& read)
{
  const long kChunk = 4096;
  Bytes bytes(size, read);
  OggRead o;
  int packets = 0;
  for (;;) {
    ogg_page page;
    int got = ogg_sync_pageout(&o.sync, &page);
    // A negative result means bytes were skipped to find a page; pageout is simply called again.
    if (got < 0)
      continue;  // bytes that are no page, skipped
    if (got == 0) {
      char* buf = ogg_sync_buffer(&o.sync, kChunk);
      ssize_t n = buf == nullptr ? -1 : bytes.next(buf, kChunk);
      // Running out of bytes (end of file or the cap) before both headers, or a failed read, gives
      // no comments.
      if (n <= 0 || ogg_sync_wrote(&o.sync, static_cast<long>(n)) != 0)
        return {};
      continue;
    }
    if (!o.stream_open) {
      // The first page must begin a logical stream, and its serial number picks that stream; pages
      // of other streams are then refused by pagein.
      if (!ogg_page_bos(&page) || ogg_stream_init(&o.stream, ogg_page_serialno(&page)) != 0)
        return {};
      o.stream_open = true;
    }
    if (ogg_stream_pagein(&o.stream, &page) != 0)
      continue;  // another stream's page
    ogg_packet packet;
    for (int r; (r = ogg_stream_packetout(&o.stream, &packet)) != 0;) {
      if (r < 0)
        return {};  // a page missing inside the headers
      // The first packet must be the identification header. For Vorbis, headerin also fills info,
      // which the comment header needs.
      if (packets++ == 0) {
        bool head = opus ? packet.bytes >= 8 && memcmp(packet.packet, "OpusHead", 8) == 0
                         : vorbis_synthesis_headerin(&o.info, &o.comment, &packet) == 0;
        if (!head)
          return {};
        continue;
      }
      // The second packet decides the result: if the Vorbis comment header is refused, the
      // comments are empty.
      Comments comments;
      if (opus) {
        take_opus_tags(packet, &comments);
      } else if (vorbis_synthesis_headerin(&o.info, &o.comment, &packet) == 0) {
        for (int i = 0; i < o.comment.comments; ++i)
          take_comment(&comments, o.comment.user_comments[i],
                       static_cast<size_t>(o.comment.comment_lengths[i]));
      }
      return comments;
    }
  }
}

}  // namespace

Comments read_loop_comments(CommentFormat format, off_t size, const ReadBytes& read)
{
  switch (format) {
  case CommentFormat::Flac:
    return flac_comments(size, read);
  case CommentFormat::OggVorbis:
    return ogg_comments(false, size, read);
  case CommentFormat::OggOpus:
    return ogg_comments(true, size, read);
  }
  // Reached only for a value outside the enum's three.
  return {};
}
