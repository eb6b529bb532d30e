#include "sound_winmm.h"

#include <string.h>

namespace {

typedef BOOL(WINAPI* PlaySoundCall)(LPCSTR, UINT);
typedef BOOL(WINAPI* SetDirectoriesCall)(DWORD);

// GetProcAddress's result as the function it is.
template <typename Call>
Call system_function(HMODULE module, const char* name)
{
  // Through void (*)(), which any function pointer type converts to
  // without a warning.
  return reinterpret_cast<Call>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

PlaySoundCall load_system_winmm()
{
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (kernel != nullptr) {
    SetDirectoriesCall set_directories =
        system_function<SetDirectoriesCall>(kernel, "SetDefaultDllDirectories");
    // Also for what WINMM itself loads.
    if (set_directories != nullptr)
      set_directories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  }
  // By its full path, which no search order reaches past.
  const wchar_t kName[] = L"\\winmm.dll";
  wchar_t path[MAX_PATH + sizeof kName / sizeof kName[0]];
  UINT length = GetSystemDirectoryW(path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH)
    return nullptr;
  memcpy(path + length, kName, sizeof kName);
  HMODULE winmm = LoadLibraryW(path);
  if (winmm == nullptr)
    return nullptr;
  return system_function<PlaySoundCall>(winmm, "sndPlaySoundA");
}

// Loaded before main runs, so before anything else the program loads.
const PlaySoundCall system_call = load_system_winmm();

}  // namespace

BOOL WINAPI system_sndPlaySoundA(LPCSTR name, UINT flags)
{
  if (system_call == nullptr)
    return FALSE;
  return system_call(name, flags);
}
