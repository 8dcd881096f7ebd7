// Test controls of the registry stand-in: failures on demand, call counts, open
// handles, and direct reading and seeding of the in-memory tree.
//
// Paths name a root and its subkeys, separated by backslashes, with the root as
// "HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE" (or HKCR, HKCU,
// HKLM), for example "HKEY_CLASSES_ROOT\\CLSID\\{...}\\InprocServer32". Names
// compare without regard to case, as on Windows. The tree is what a 64-bit process
// sees: RegOpenKeyExA with KEY_WOW64_32KEY reaches the 32-bit view of the
// classes, kept under "HKEY_CLASSES_ROOT\\Wow6432Node" as 64-bit Windows keeps it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform.h"

namespace platform {

// Arms a failure alongside those already armed: the named call ("RegCreateKeyA",
// "RegDeleteKeyA", ...) returns code and changes nothing. nth 0 fails every
// matching call, n only the n-th matching call from now. An empty keyName matches
// any key; otherwise only calls on the key with that name or full path.
void FailRegistryCall(const std::string& call, LONG code, int nth = 0,
                      const std::string& keyName = "");
void ClearRegistryFaults();
// Calls that returned an injected failure since the last reset.
int InjectedRegistryFailures();
// Calls of the named function since the last reset, failed ones included.
int RegistryCallCount(const std::string& call);

// Handles opened by RegCreateKeyA / RegOpenKeyExA and not yet closed.
int OpenRegistryKeyCount();

bool RegistryKeyExists(const std::string& path);
// A value's text (up to its first terminator); valueName empty for the default.
std::optional<std::string> RegistryValue(const std::string& path,
                                         const std::string& valueName = "");
// A value's bytes exactly as stored.
std::optional<std::vector<BYTE>> RegistryValueBytes(const std::string& path,
                                                    const std::string& valueName = "");
// A REG_DWORD value; none when it is missing or of another type.
std::optional<DWORD> RegistryDword(const std::string& path, const std::string& valueName);
// Names of a key's subkeys, in the order RegEnumKeyExA gives them.
std::vector<std::string> RegistrySubkeys(const std::string& path);

// Seeding, bypassing faults and call counts: create a key with its missing
// parents; set a REG_SZ value (text and terminator), creating the key.
void AddRegistryKey(const std::string& path);
void SetRegistryValue(const std::string& path, const std::string& valueName,
                      const std::string& text);
void SetRegistryDword(const std::string& path, const std::string& valueName, DWORD value);

// Empty tree, every handle closed, no faults, no counted calls.
void ResetRegistry();

}  // namespace platform
