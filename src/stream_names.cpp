#include "stream_names.h"

#include <stdlib.h>

#include <string>
#include <utility>
#include <vector>

namespace {

const char kApplication[] = "wavorbit";
const char kIcon[] = "audio-x-generic";
// PipeWire's ALSA plugin: a SPA JSON object of the stream's properties.
const char kPipeWire[] = "PIPEWIRE_ALSA";
// libpulse: one property each, over what the plugin set ("ALSA plug-in
// [wavorbit]" as the application).  The plugin names the stream itself
// ("ALSA Playback"), so the file goes in media.filename.  A role puts
// the stream in module-stream-restore's group of that role; the id keeps
// it in the application's own, where a volume set for it comes back.
const char* const kPulse[][2] = {
    {"PULSE_PROP_OVERRIDE_application.name", kApplication},
    {"PULSE_PROP_OVERRIDE_application.icon_name", kIcon},
    {"PULSE_PROP_OVERRIDE_media.role", "music"},
    {"PULSE_PROP_OVERRIDE_module-stream-restore.id", "sink-input-by-application-name:wavorbit"},
    {"PULSE_PROP_OVERRIDE_media.filename", nullptr},
};

// Length of the UTF-8 sequence |s| starts with (of at most |n| bytes), or
// 0 when it is not one: overlong forms, surrogates and code points past
// U+10FFFF are not.
size_t utf8_length(const unsigned char* s, size_t n)
{
  if (s[0] < 0x80)
    return 1;
  size_t len;
  unsigned lowest, code;
  if ((s[0] & 0xe0) == 0xc0) {
    len = 2, lowest = 0x80, code = s[0] & 0x1fu;
  } else if ((s[0] & 0xf0) == 0xe0) {
    len = 3, lowest = 0x800, code = s[0] & 0x0fu;
  } else if ((s[0] & 0xf8) == 0xf0) {
    len = 4, lowest = 0x10000, code = s[0] & 0x07u;
  } else {
    return 0;
  }
  if (n < len)
    return 0;
  for (size_t i = 1; i < len; ++i) {
    if ((s[i] & 0xc0) != 0x80)
      return 0;
    code = code << 6 | (s[i] & 0x3fu);
  }
  if (code < lowest || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
    return 0;
  return len;
}

// |text| as a JSON string, quotes and all.
std::string json_string(const std::string& text)
{
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\')
      quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

// The user's own value of |name|, or null.
const std::string* find(const std::vector<std::pair<std::string, std::string>>& user,
                        const std::string& name)
{
  for (const auto& v : user)
    if (v.first == name)
      return &v.second;
  return nullptr;
}

}  // namespace

std::string utf8_name(const std::string& shown)
{
  static const char kHex[] = "0123456789abcdef";
  std::string name;
  const unsigned char* s = reinterpret_cast<const unsigned char*>(shown.data());
  for (size_t i = 0; i < shown.size();) {
    size_t len = utf8_length(s + i, shown.size() - i);
    if (len == 0) {
      name += "\\x";
      name += kHex[s[i] >> 4];
      name += kHex[s[i] & 15];
      ++i;
      continue;
    }
    name.append(shown, i, len);
    i += len;
  }
  return name;
}

std::vector<std::pair<std::string, std::string>> stream_variables(
    const std::string& media, const std::vector<std::pair<std::string, std::string>>& user)
{
  std::vector<std::pair<std::string, std::string>> vars;
  for (const auto& p : kPulse) {
    if (find(user, p[0]) == nullptr)
      vars.emplace_back(p[0], p[1] != nullptr ? p[1] : media);
  }
  // No role for PipeWire: WirePlumber keeps a stream's volume under its
  // role before its application, with every other stream of that role.
  std::string props = std::string(" application.name = ") + json_string(kApplication) +
                      " application.icon_name = " + json_string(kIcon) +
                      " media.name = " + json_string(media) + " ";
  const std::string* own = find(user, kPipeWire);
  if (own == nullptr) {
    vars.emplace_back(kPipeWire, "{" + props + "}");
  } else {
    // An object's later keys win; what is not an object is left as it is.
    size_t open = own->find_first_not_of(" \t\n\r");
    if (open != std::string::npos && (*own)[open] == '{')
      vars.emplace_back(kPipeWire, own->substr(0, open + 1) + props + own->substr(open + 1));
  }
  return vars;
}

void name_streams(const std::string& media)
{
  // The user's values, as they were before the first call set any.
  static const std::vector<std::pair<std::string, std::string>> user = [] {
    std::vector<std::pair<std::string, std::string>> found;
    for (const auto& p : kPulse)
      if (const char* v = getenv(p[0]))
        found.emplace_back(p[0], v);
    if (const char* v = getenv(kPipeWire))
      found.emplace_back(kPipeWire, v);
    return found;
  }();
  for (const auto& v : stream_variables(media, user)) {
    // Short of memory: the stream keeps the names its plugin gives it.
    if (setenv(v.first.c_str(), v.second.c_str(), 1) != 0)
      return;
  }
}
