/*
 * Looks up Wine's own export in the loaded ntdll at run time and calls it if found.
 */
#include "wine_version.h"

#include "platform.h"

const char* WineVersion() {
  using VersionFn = const char*(CDECL*)();
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  auto fn = reinterpret_cast<VersionFn>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "wine_get_version")));
  return fn != nullptr ? fn() : "not Wine";
}
