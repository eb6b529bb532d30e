// Sound files that carry loop points, made for the tests: sampler loops
// (a WAV smpl chunk through libsndfile, an AIFF INST chunk with its
// markers) and LOOPSTART-style comments, whatever bytes a test gives
// them.
#pragma once

#include <sndfile.h>

#include <string>
#include <utility>
#include <vector>

// Instrument data with one loop of |mode| (SF_LOOP_FORWARD, ...) over
// frames [start, end), for write_fixture().
SF_INSTRUMENT instrument_loop(int mode, unsigned start, unsigned end);

// Gives the AIFF file at |path| an INST chunk whose sustain loop runs from
// marker |start| to marker |end| (frames [start, end)) in |play_mode| (1
// forward, 2 forward and backward), with its MARK chunk.
void add_aiff_loop(const std::string& path, int play_mode, unsigned start, unsigned end);

// The comment block of |entries| ("KEY=value") as Vorbis, Opus and FLAC
// keep it: its vendor, the count, each entry, lengths little-endian.
std::string comment_block(const std::vector<std::string>& entries);

// Makes |block|, well formed or not, the comments of the Ogg Vorbis
// (.ogg), Ogg Opus (.opus) or FLAC (.flac) file at |path|: its comment
// header or packet (libogg pages it), or its only VORBIS_COMMENT block.
void set_comment_block(const std::string& path, const std::string& block);

// Sets the comments of such a file to |comments|, key and value.
void set_comments(const std::string& path,
                  const std::vector<std::pair<std::string, std::string>>& comments);

// What a reader must give of a file whose frames (as libsndfile decodes
// them) are |frames|, |frame_bytes| each, when it loops [start, end)
// after [0, start): |count| frames of it.
std::vector<char> looped(const std::vector<char>& frames, size_t frame_bytes, size_t start,
                         size_t end, size_t count);
