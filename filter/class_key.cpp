/*
 * Builds a class key's ANSI path and reads or writes an instance count beneath it. Both count
 * routines get the path from ClassKeyPath, open the key and turn registry codes into HRESULTs with
 * FromRegistry. Reading can be pointed at either registry view, while writing opens the process's
 * own.
 */
#include "filter/class_key.h"

#include "base/registry_key.h"

namespace {

HRESULT FromRegistry(LONG code) { return HRESULT_FROM_WIN32(static_cast<DWORD>(code)); }

}  // namespace

HRESULT ToAnsi(const WCHAR* text, char (&out)[kPathBytes]) {
  if (WideCharToMultiByte(CP_ACP, 0, text, -1, out, kPathBytes, nullptr, nullptr) == 0) {
    return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
  }
  return S_OK;
}

void ClassKeyPath(const CLSID& classId, char (&path)[kPathBytes]) {
  // A braced GUID is 38 characters, so 39 holds it with its terminator.
  WCHAR text[39];
  StringFromGUID2(classId, text, 39);
  char ansiId[kPathBytes];
  ToAnsi(text, ansiId);
  wsprintfA(path, "CLSID\\%s", ansiId);
}

HRESULT ReadInstanceCount(REFCLSID classId, const char* valueName, REGSAM view, uint32_t* count) {
  *count = 0;
  char path[kPathBytes];
  ClassKeyPath(classId, path);
  RegistryKey key;
  LONG code = RegOpenKeyExA(HKEY_CLASSES_ROOT, path, 0, KEY_QUERY_VALUE | view, key.Put());
  if (code == ERROR_FILE_NOT_FOUND) return S_FALSE;
  if (code != ERROR_SUCCESS) return FromRegistry(code);
  DWORD type = REG_NONE;
  DWORD value = 0;
  DWORD size = sizeof value;
  // The size goes in as 4: a longer value comes back as ERROR_MORE_DATA, a shorter one as success
  // with a smaller size, and the branch below catches both.
  code = RegQueryValueExA(key.Get(), valueName, nullptr, &type, reinterpret_cast<BYTE*>(&value),
                          &size);
  // A value of another kind (or size) is no count: one instance, as without one.
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_MORE_DATA ||
      (code == ERROR_SUCCESS && (type != REG_DWORD || size != sizeof value))) {
    *count = 1;
    return S_OK;
  }
  if (code != ERROR_SUCCESS) return FromRegistry(code);
  *count = value > 1 ? value : 1;
  return S_OK;
}

HRESULT WriteInstanceCount(REFCLSID classId, const char* valueName, uint32_t count) {
  char path[kPathBytes];
  ClassKeyPath(classId, path);
  RegistryKey key;
  LONG code = RegOpenKeyExA(HKEY_CLASSES_ROOT, path, 0, KEY_SET_VALUE, key.Put());
  if (code != ERROR_SUCCESS) return FromRegistry(code);
  if (count <= 1) {
    code = RegDeleteValueA(key.Get(), valueName);
    // Absence is the wanted result, so a value already missing counts as done; FromRegistry turns
    // code 0 into S_OK.
    return code == ERROR_FILE_NOT_FOUND ? S_OK : FromRegistry(code);
  }
  const DWORD value = count;
  return FromRegistry(RegSetValueExA(key.Get(), valueName, 0, REG_DWORD,
                                     reinterpret_cast<const BYTE*>(&value), sizeof value));
}
