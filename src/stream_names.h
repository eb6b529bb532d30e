// The names a sound server's mixer shows for the playback: the
// application, the file playing, an icon and, where it does not take the
// volume away from the program's own, a role.  The server's client
// library takes them from the process's environment when the device is
// opened: libpulse (through ALSA's pulse plugin) from PULSE_PROP_OVERRIDE_*,
// PipeWire's ALSA plugin from PIPEWIRE_ALSA.
#pragma once

#include <string>
#include <utility>
#include <vector>

// |shown| (a file's name as a line shows it) as a property value: its
// bytes that are not UTF-8 written out as \xNN, which a server would
// otherwise refuse or pass on to mixers that cannot show them.
std::string utf8_name(const std::string& shown);

// The variables to set for the stream named |media| (a utf8_name()),
// given the value of each in the user's own environment (|user|: name,
// value; a variable not there is not set).  A variable the user set is
// left alone, but for PIPEWIRE_ALSA, whose object gets these names in
// front of the user's own, which win.
std::vector<std::pair<std::string, std::string>> stream_variables(
    const std::string& media, const std::vector<std::pair<std::string, std::string>>& user);

// Sets the variables for the stream named |media| in this process.  Must
// not run beside a thread that may read the environment.
void name_streams(const std::string& media);
