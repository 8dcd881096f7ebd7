#include "module/registration.h"

#include <cstring>

#include "base/registry_key.h"
#include "base/result_macros.h"
#include "filter/filter_setup_data.h"
#include "module/module_entry.h"

namespace {

constexpr int kPathBytes = 260;

// Wide text in the ANSI code page, within the registry routines' 260-byte buffers.
HRESULT ToAnsi(const WCHAR* text, char (&out)[kPathBytes]) {
  if (WideCharToMultiByte(CP_ACP, 0, text, -1, out, kPathBytes, nullptr, nullptr) == 0) {
    return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
  }
  return S_OK;
}

// "CLSID\{...}" for a class ID.
void ClassKeyPath(const CLSID& classId, char (&path)[kPathBytes]) {
  WCHAR text[39];
  StringFromGUID2(classId, text, 39);
  char ansiId[kPathBytes];
  ToAnsi(text, ansiId);
  wsprintfA(path, "CLSID\\%s", ansiId);
}

HRESULT FromRegistry(LONG code) { return HRESULT_FROM_WIN32(static_cast<DWORD>(code)); }

HRESULT SetDefaultValue(HKEY key, const WCHAR* text) {
  char value[kPathBytes];
  RETURN_IF_FAILED(ToAnsi(text, value));
  return FromRegistry(
      RegSetValueA(key, nullptr, REG_SZ, value, static_cast<DWORD>(std::strlen(value) + 1)));
}

HRESULT RegisterWithMappers(const FactoryTemplate* rows, int count, BOOL doRegister) {
  IFilterMapper2* mapper2 = nullptr;
  IFilterMapper* mapper = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IFilterMapper2, reinterpret_cast<void**>(&mapper2));
  if (FAILED(hr)) {
    hr = CoCreateInstance(CLSID_FilterMapper, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper,
                          reinterpret_cast<void**>(&mapper));
  }
  RETURN_IF_FAILED(hr);
  for (int i = 0; i < count && SUCCEEDED(hr); ++i) {
    if (rows[i].setupData == nullptr) continue;
    hr = mapper2 != nullptr ? RegisterWithFilterMapper2(rows[i].setupData, mapper2, doRegister)
                            : RegisterWithFilterMapper(rows[i].setupData, mapper, doRegister);
  }
  if (mapper2 != nullptr) mapper2->Release();
  if (mapper != nullptr) mapper->Release();
  return hr;
}

// Removes every subkey of key with everything below it. Each removed subkey
// leaves the next one at the same index. One still listed there after its removal
// was tried resists removal (it may not even open), and is stepped over, so the
// walk always ends.
void RemoveSubkeys(HKEY key) {
  DWORD index = 0;
  char tried[kPathBytes] = "";
  for (;;) {
    char subkey[kPathBytes];
    DWORD size = kPathBytes;
    if (RegEnumKeyExA(key, index, subkey, &size, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS) {
      return;
    }
    if (std::strcmp(subkey, tried) == 0) {
      ++index;
      continue;
    }
    RemoveKeyTree(key, subkey);
    std::memcpy(tried, subkey, size + 1);
  }
}

}  // namespace

HRESULT RegisterClassKeys(CLSID classId, const WCHAR* className, const WCHAR* fileName,
                          const WCHAR* threadingModel, const WCHAR* serverKeyName) {
  char path[kPathBytes];
  ClassKeyPath(classId, path);
  char serverKey[kPathBytes];
  char model[kPathBytes];
  HRESULT hr = ToAnsi(serverKeyName, serverKey);
  if (SUCCEEDED(hr)) hr = ToAnsi(threadingModel, model);
  RETURN_IF_FAILED(hr);

  RegistryKey classKey;
  LONG code = RegCreateKeyA(HKEY_CLASSES_ROOT, path, classKey.Put());
  if (code != ERROR_SUCCESS) return FromRegistry(code);
  RETURN_IF_FAILED(SetDefaultValue(classKey.Get(), className));
  RegistryKey serverKeyHandle;
  code = RegCreateKeyA(classKey.Get(), serverKey, serverKeyHandle.Put());
  if (code != ERROR_SUCCESS) return FromRegistry(code);
  RETURN_IF_FAILED(SetDefaultValue(serverKeyHandle.Get(), fileName));
  return FromRegistry(RegSetValueExA(serverKeyHandle.Get(), "ThreadingModel", 0, REG_SZ,
                                     reinterpret_cast<const BYTE*>(model),
                                     static_cast<DWORD>(std::strlen(model) + 1)));
}

HRESULT UnregisterClassKeys(CLSID classId) {
  char path[kPathBytes];
  ClassKeyPath(classId, path);
  RemoveKeyTree(HKEY_CLASSES_ROOT, path);
  return S_OK;
}

HRESULT RemoveKeyTree(HKEY parent, const char* name) {
  if (name == nullptr || name[0] == '\0') return E_FAIL;
  {
    RegistryKey key;
    if (RegOpenKeyExA(parent, name, 0, MAXIMUM_ALLOWED, key.Put()) != ERROR_SUCCESS) return S_OK;
    RemoveSubkeys(key.Get());
  }  // closed before the key itself goes
  RegDeleteKeyA(parent, name);
  return S_OK;
}

HRESULT UpdateAllClassKeys(const FactoryTemplate* rows, int count, const WCHAR* fileName,
                           BOOL doRegister) {
  HRESULT hr = S_OK;
  for (int i = 0; i < count && SUCCEEDED(hr); ++i) {
    hr = doRegister ? RegisterClassKeys(*rows[i].classId, rows[i].name, fileName, WS_TEXT("Both"),
                                        WS_TEXT("InprocServer32"))
                    : UnregisterClassKeys(*rows[i].classId);
  }
  return hr;
}

HRESULT RegisterAllServers(const FactoryTemplate* rows, int count, BOOL doRegister) {
  char ansiName[kPathBytes];
  const DWORD length = GetModuleFileNameA(moduleInstance, ansiName, kPathBytes);
  if (length == 0) {
    // A failure without a code is still a failure: nothing was registered.
    const DWORD error = GetLastError();
    return error != ERROR_SUCCESS ? HRESULT_FROM_WIN32(error) : E_FAIL;
  }
  // A name that filled the buffer was cut short: registering it would point COM at
  // a file that does not exist.
  if (length >= static_cast<DWORD>(kPathBytes)) {
    const DWORD error = GetLastError();
    return HRESULT_FROM_WIN32(error != ERROR_SUCCESS ? error : ERROR_INSUFFICIENT_BUFFER);
  }
  WCHAR fileName[kPathBytes];
  MultiByteToWideChar(CP_ACP, 0, ansiName, -1, fileName, kPathBytes);

  if (doRegister) RETURN_IF_FAILED(UpdateAllClassKeys(rows, count, fileName, TRUE));
  // Only a successful CoInitialize is undone: on a thread already in another
  // apartment it fails, and CoUninitialize would end the caller's own COM use.
  const bool comStarted = SUCCEEDED(CoInitialize(nullptr));
  HRESULT hr = RegisterWithMappers(rows, count, doRegister);
  CoFreeUnusedLibraries();
  if (comStarted) CoUninitialize();
  if (!doRegister && SUCCEEDED(hr)) hr = UpdateAllClassKeys(rows, count, fileName, FALSE);
  return hr;
}

STDAPI DllRegisterServer() { return RegisterAllServers(Templates, TemplateCount, TRUE); }
STDAPI DllUnregisterServer() { return RegisterAllServers(Templates, TemplateCount, FALSE); }
