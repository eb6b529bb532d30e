#include "stream_names.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using Vars = std::vector<std::pair<std::string, std::string>>;

std::string value(const Vars& vars, const std::string& name)
{
  for (const auto& v : vars)
    if (v.first == name)
      return v.second;
  return "(unset)";
}

// Valid UTF-8 is kept as it is; every byte of what is not is written out.
TEST(StreamNames, WritesOutWhatIsNotUtf8)
{
  const struct {
    std::string shown, name;
  } cases[] = {
      {"orbit.wav", "orbit.wav"},
      {"\xc3\xa9t\xc3\xa9 \xe2\x99\xaa \xf0\x9f\x8e\xb5.wav",
       "\xc3\xa9t\xc3\xa9 \xe2\x99\xaa \xf0\x9f\x8e\xb5.wav"},
      {"a\\nb\"}.wav", "a\\nb\"}.wav"},              // as a line shows a line end
      {"caf\xe9.wav", "caf\\xe9.wav"},               // Latin-1
      {"\xc3", "\\xc3"},                             // cut short at the end
      {"\xc3(", "\\xc3("},                           // cut short before another
      {"\xc0\xaf", "\\xc0\\xaf"},                    // overlong '/'
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},           // a surrogate
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},  // past U+10FFFF
      {"\xff\xfe", "\\xff\\xfe"},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(utf8_name(c.shown), c.name) << c.shown;
}

// With nothing of the user's: the application, icon and file for both
// servers, the role and the volume's group for PulseAudio.
TEST(StreamNames, NamesTheStreamForBothServers)
{
  Vars vars = stream_variables("a\"b\\nc}.wav", {});
  EXPECT_EQ(value(vars, "PULSE_PROP_OVERRIDE_application.name"), "wavorbit");
  EXPECT_EQ(value(vars, "PULSE_PROP_OVERRIDE_application.icon_name"), "audio-x-generic");
  EXPECT_EQ(value(vars, "PULSE_PROP_OVERRIDE_media.role"), "music");
  EXPECT_EQ(value(vars, "PULSE_PROP_OVERRIDE_module-stream-restore.id"),
            "sink-input-by-application-name:wavorbit");
  EXPECT_EQ(value(vars, "PULSE_PROP_OVERRIDE_media.filename"), "a\"b\\nc}.wav");
  EXPECT_EQ(value(vars, "PIPEWIRE_ALSA"),
            "{ application.name = \"wavorbit\" application.icon_name = \"audio-x-generic\" "
            "media.name = \"a\\\"b\\\\nc}.wav\" }");
}

// A variable the user set stays as it is; the user's PIPEWIRE_ALSA object
// gets the names in front of its own keys, which win; one that is not an
// object is left alone.
TEST(StreamNames, LeavesTheUsersOwnSettingsAlone)
{
  Vars vars = stream_variables("x.wav", {{"PULSE_PROP_OVERRIDE_media.role", "game"},
                                         {"PIPEWIRE_ALSA", "  { media.role = Game }"}});
  EXPECT_EQ(value(vars, "PULSE_PROP_OVERRIDE_media.role"), "(unset)");
  EXPECT_EQ(value(vars, "PULSE_PROP_OVERRIDE_application.name"), "wavorbit");
  EXPECT_EQ(value(vars, "PIPEWIRE_ALSA"),
            "  { application.name = \"wavorbit\" application.icon_name = \"audio-x-generic\" "
            "media.name = \"x.wav\"  media.role = Game }");
  vars = stream_variables("x.wav", {{"PIPEWIRE_ALSA", "alsa.format = S16_LE"}});
  EXPECT_EQ(value(vars, "PIPEWIRE_ALSA"), "(unset)");
}

}  // namespace
