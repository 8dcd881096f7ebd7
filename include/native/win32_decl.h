// Win32 services for the Linux build: module entry, debug output, interlocked
// counts, critical sections, the registry, code-page conversion and ANSI
// formatting. Implemented by the stand-ins in platform/.
#pragma once

#include "native/win_types.h"

// Module entry.
#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3
extern "C" BOOL WINAPI DisableThreadLibraryCalls(HMODULE module);
extern "C" DWORD WINAPI GetModuleFileNameA(HMODULE module, LPSTR name, DWORD size);
extern "C" DWORD WINAPI GetLastError();
extern "C" void WINAPI SetLastError(DWORD code);
// Natively the text goes to standard error (and to the stand-ins' record).
extern "C" void WINAPI OutputDebugStringA(LPCSTR text);

// Interlocked counts (32-bit, returning the new value).
extern "C" LONG WINAPI InterlockedIncrement(LONG volatile* value);
// Decide on the returned value, not on a second read of the counter: when two threads drop the
// last two references, only one of them gets 0 and may delete the object.
extern "C" LONG WINAPI InterlockedDecrement(LONG volatile* value);

// Critical sections: re-entrant on the owning thread. The stand-in keeps its own
// lock object behind the opaque pointer.
struct CRITICAL_SECTION {
  void* impl;
};
typedef CRITICAL_SECTION* LPCRITICAL_SECTION;
extern "C" void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION section);
// Each entry needs its own LeaveCriticalSection, nested ones included; the section stays owned
// until the last.
extern "C" void WINAPI EnterCriticalSection(LPCRITICAL_SECTION section);
extern "C" void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION section);
extern "C" void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION section);

// Registry (ANSI entry points).
struct HKEY__;
typedef HKEY__* HKEY;
typedef HKEY* PHKEY;
typedef LONG LSTATUS;
typedef DWORD REGSAM;
#define HKEY_CLASSES_ROOT ((HKEY)(uintptr_t)0x80000000u)
#define HKEY_CURRENT_USER ((HKEY)(uintptr_t)0x80000001u)
#define HKEY_LOCAL_MACHINE ((HKEY)(uintptr_t)0x80000002u)
#define REG_NONE 0
#define REG_SZ 1
#define REG_DWORD 4
#define KEY_QUERY_VALUE 0x0001
#define KEY_SET_VALUE 0x0002
// The registry view of the other bitness, or the 64-bit one, on 64-bit Windows.
#define KEY_WOW64_64KEY 0x0100
#define KEY_WOW64_32KEY 0x0200
#define KEY_READ 0x20019
#define KEY_WRITE 0x20006
#define KEY_ALL_ACCESS 0xF003F
#define MAXIMUM_ALLOWED 0x02000000
extern "C" LSTATUS WINAPI RegCreateKeyA(HKEY parent, LPCSTR subKey, PHKEY result);
extern "C" LSTATUS WINAPI RegOpenKeyExA(HKEY parent, LPCSTR subKey, DWORD options, REGSAM access,
                                        PHKEY result);
extern "C" LSTATUS WINAPI RegSetValueA(HKEY key, LPCSTR subKey, DWORD type, LPCSTR data,
                                       DWORD size);
extern "C" LSTATUS WINAPI RegSetValueExA(HKEY key, LPCSTR valueName, DWORD reserved, DWORD type,
                                         const BYTE* data, DWORD size);
extern "C" LSTATUS WINAPI RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved,
                                           LPDWORD type, LPBYTE data, LPDWORD size);
extern "C" LSTATUS WINAPI RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize,
                                        LPDWORD reserved, LPSTR className, LPDWORD classSize,
                                        FILETIME* lastWrite);
extern "C" LSTATUS WINAPI RegDeleteKeyA(HKEY parent, LPCSTR subKey);
extern "C" LSTATUS WINAPI RegDeleteValueA(HKEY key, LPCSTR valueName);
extern "C" LSTATUS WINAPI RegCloseKey(HKEY key);

// Code pages and ANSI formatting.
#define CP_ACP 0
extern "C" UINT WINAPI GetACP();
extern "C" int WINAPI MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int bytes,
                                          LPWSTR wide, int units);
extern "C" int WINAPI WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int units,
                                          LPSTR text, int bytes, LPCSTR defaultChar,
                                          BOOL* usedDefault);
extern "C" int wsprintfA(LPSTR out, LPCSTR format, ...);
extern "C" int WINAPI wvsprintfA(LPSTR out, LPCSTR format, va_list args);
