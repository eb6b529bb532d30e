// A stand-in for Windows' WINMM, for the Windows black-box test: a
// winmm.dll exporting sndPlaySoundA that logs each call and returns what
// the test asks.  Cross-built with MinGW-w64 by scripts/test-windows.sh;
// loaded by Wine in place of its own WINMM with WINEDLLOVERRIDES=winmm=n,b.
//
// Environment:
//   WAVORBIT_WINMM_LOG    the Windows path of the log, appended to
//   WAVORBIT_WINMM_START  the result of a call with a name (default 1)
//   WAVORBIT_WINMM_STOP   the result of a call with no name (default 1)
//
// The log gets one line when the DLL is loaded and one per call, each
// naming the DLL's own file, so that a copy loaded from the wrong folder
// shows itself:
//   load FILE
//   call FILE flags=0x000B size=1024 name=HEX   (the name's bytes; size:
//                                                 its heap block's, _msize)
//   call FILE flags=0x0003 size=- name=NULL
#define WIN32_LEAN_AND_MEAN  // without mmsystem.h's sndPlaySoundA
#include <windows.h>

#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

namespace {

HMODULE self;

std::string own_file()
{
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(self, path, sizeof path);
  return n == 0 || n >= sizeof path ? std::string("?") : std::string(path, n);
}

void log_line(const std::string& line)
{
  char path[MAX_PATH];
  DWORD n = GetEnvironmentVariableA("WAVORBIT_WINMM_LOG", path, sizeof path);
  if (n == 0 || n >= sizeof path)
    return;
  HANDLE log = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (log == INVALID_HANDLE_VALUE)
    return;
  std::string text = line + "\n";
  DWORD written;
  WriteFile(log, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(log);
}

BOOL result(const char* variable)
{
  char value[16];
  DWORD n = GetEnvironmentVariableA(variable, value, sizeof value);
  if (n == 0 || n >= sizeof value)
    return TRUE;
  return atoi(value);
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
  if (reason == DLL_PROCESS_ATTACH) {
    self = instance;
    log_line("load " + own_file());
  }
  return TRUE;
}

extern "C" __declspec(dllexport) BOOL WINAPI sndPlaySoundA(LPCSTR name, UINT flags)
{
  char head[64];
  snprintf(head, sizeof head, " flags=0x%04X", flags);
  std::string line = "call " + own_file() + head;
  if (name == nullptr) {
    line += " size=- name=NULL";
  } else {
    snprintf(head, sizeof head, " size=%zu name=", _msize(const_cast<char*>(name)));
    line += head;
    for (const char* p = name; *p != '\0'; ++p) {
      snprintf(head, sizeof head, "%02x", static_cast<unsigned char>(*p));
      line += head;
    }
  }
  log_line(line);
  return result(name == nullptr ? "WAVORBIT_WINMM_STOP" : "WAVORBIT_WINMM_START");
}
