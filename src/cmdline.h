// Splitting of a raw narrow command line into words, and the help test.
#pragma once

#include <string>
#include <vector>

// Splits a command line the way the program's own argument rules say:
// bytes 0x01-0x20 separate words, a double quote toggles quoting and is
// dropped, two adjacent double quotes are dropped as a pair without
// changing the quoting state, backslash is an ordinary byte.
std::vector<std::string> split_command_line(const char* line);

// What an argument that begins with a slash is.  On Windows a slash
// starts a switch, as a dash does.  On other systems it starts an absolute
// path, and /home/me/loop.wav must play, not show the help.
enum class Slash { StartsSwitch, StartsPath };
#ifdef _WIN32
const Slash kSystemSlash = Slash::StartsSwitch;
#else
const Slash kSystemSlash = Slash::StartsPath;
#endif

// True when |arg| begins with one of -h -H -? (anything may follow), or,
// with slashes, begins with /h /H /? where a slash starts a switch and is
// exactly /h /H /? where it starts a path.
bool is_help_request(const std::string& arg, Slash slash = kSystemSlash);
