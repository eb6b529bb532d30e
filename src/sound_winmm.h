// The Windows sound call, taken from the system folder's WINMM only.
//
// wavorbit.exe does not import WINMM.  WINMM is not one of Windows' known
// DLLs, so the loader would look for it in the exe's own folder first, and
// a winmm.dll lying there (a Downloads folder holds whatever a browser
// saved) would run as the user.  Instead, at start-up, before the program
// loads anything, the DLL search is restricted to the system folder (where
// Windows has SetDefaultDllDirectories: a Windows 7 without the update
// still starts), and sndPlaySoundA is taken from the system folder's WINMM.
// When that WINMM cannot be loaded, every sound call returns FALSE: the
// start fails as any failed start does.
#pragma once

// windows.h first: mmsystem.h uses its types.
#include <windows.h>

#include <mmsystem.h>

BOOL WINAPI system_sndPlaySoundA(LPCSTR name, UINT flags);

// The program's calls of sndPlaySoundA go to the system folder's.
#define sndPlaySoundA system_sndPlaySoundA
