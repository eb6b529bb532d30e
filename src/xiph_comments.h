// The comments (KEY=value) of FLAC, Ogg Vorbis and Ogg Opus files, read
// with the codecs' own libraries, which libsndfile has loaded already:
// libFLAC's stream decoder for a FLAC file's VORBIS_COMMENT block, libogg
// and libvorbis for a Vorbis comment header, and for an OpusTags packet
// libopusfile's parser, linked from its static library (libsndfile does
// not load libopusfile).  The file's bytes come through the caller's
// reads.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

// Comments by key in upper case, then their values in the file's order.
using Comments = std::map<std::string, std::vector<std::string>>;

// How the comments' reader gets the file's bytes (pread's signature): a
// short count only at the file's end, -1 for a failed read.
using ReadBytes = std::function<ssize_t(void* buf, size_t count, off_t offset)>;

enum class CommentFormat { Flac, OggVorbis, OggOpus };

// No more than this is read of a file to find its comments (FLAC's
// largest metadata block is 16 MiB): comments that end past it are not
// read.
constexpr off_t kMaxCommentBytes = 16 << 20;

// The first value of each comment whose key begins with LOOP (in any
// case) of the file of |size| bytes that |read| reads, in |format|; none
// where the file, its comment block or a read fails.  Only the keys that can name loop points are
// kept, so that a comment block of megabytes (a picture) is not copied.
Comments read_loop_comments(CommentFormat format, off_t size, const ReadBytes& read);

// Adds the comment |entry| ("KEY=value", |length| bytes, not NUL-ended)
// to |comments| as read_loop_comments() does; an entry without '=' is
// left out.
void take_comment(Comments* comments, const char* entry, size_t length);
