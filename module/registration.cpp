#include "module/registration.h"

#include <cstring>

#include "base/registry_key.h"
#include "base/result_macros.h"
#include "filter/class_key.h"
#include "filter/filter_setup_data.h"
#include "module/module_entry.h"

namespace {

HRESULT FromRegistry(LONG code) { return HRESULT_FROM_WIN32(static_cast<DWORD>(code)); }

HRESULT SetDefaultValue(HKEY key, const WCHAR* text) {
  char value[kPathBytes];
  RETURN_IF_FAILED(ToAnsi(text, value));
  return FromRegistry(
      RegSetValueA(key, nullptr, REG_SZ, value, static_cast<DWORD>(std::strlen(value) + 1)));
}

// The instances of a row registered as numbered instances: registering, those
// above the count go and 1 .. count are registered anew (the count asked for, else
// the one registered); unregistering, every one registered goes. While the mapper
// works the class key keeps the most that may be registered, so that an
// unregistration after a failure still finds them all.
HRESULT RegisterInstances(const FilterSetupData* setup, uint32_t requested, IFilterMapper2* mapper2,
                          IFilterMapper* mapper, HRESULT noMapper2, BOOL doRegister) {
  const FilterInstances& instances = *setup->instances;
  uint32_t registered = 0;
  RETURN_IF_FAILED(ReadInstanceCount(*setup->classId, instances.countValue, 0, &registered));
  if (registered > instances.maxCount) registered = instances.maxCount;
  if (registered < 1) registered = 1;
  const uint32_t target = !doRegister ? 0 : requested != 0 ? requested : registered;
  if (mapper2 == nullptr) {
    // The older mapper knows one instance of a class.
    if (target > 1) return noMapper2;
    return RegisterWithFilterMapper(setup, mapper, doRegister);
  }
  if (target > registered) {
    RETURN_IF_FAILED(WriteInstanceCount(*setup->classId, instances.countValue, target));
  }
  for (uint32_t k = registered; k > target; --k) {
    RETURN_IF_FAILED(RegisterInstanceWithFilterMapper2(setup, k, mapper2, FALSE));
  }
  for (uint32_t k = 1; k <= target; ++k) {
    RETURN_IF_FAILED(RegisterInstanceWithFilterMapper2(setup, k, mapper2, TRUE));
  }
  // Unregistering, the count goes with the class key, next.
  if (target == 0 || target >= registered) return S_OK;
  return WriteInstanceCount(*setup->classId, instances.countValue, target);
}

HRESULT RegisterWithMappers(const FactoryTemplate* rows, int count, BOOL doRegister,
                            uint32_t instances) {
  IFilterMapper2* mapper2 = nullptr;
  IFilterMapper* mapper = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IFilterMapper2, reinterpret_cast<void**>(&mapper2));
  const HRESULT noMapper2 = hr;
  if (FAILED(hr)) {
    hr = CoCreateInstance(CLSID_FilterMapper, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper,
                          reinterpret_cast<void**>(&mapper));
  }
  RETURN_IF_FAILED(hr);
  for (int i = 0; i < count && SUCCEEDED(hr); ++i) {
    const FilterSetupData* setup = rows[i].setupData;
    if (setup == nullptr) continue;
    if (setup->instances != nullptr) {
      hr = RegisterInstances(setup, instances, mapper2, mapper, noMapper2, doRegister);
    } else {
      hr = mapper2 != nullptr ? RegisterWithFilterMapper2(setup, mapper2, doRegister)
                              : RegisterWithFilterMapper(setup, mapper, doRegister);
    }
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

HRESULT RegisterAllServers(const FactoryTemplate* rows, int count, BOOL doRegister,
                           uint32_t instances) {
  for (int i = 0; i < count; ++i) {
    const FilterSetupData* setup = rows[i].setupData;
    if (setup != nullptr && setup->instances != nullptr && instances > setup->instances->maxCount) {
      return E_INVALIDARG;
    }
  }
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
  HRESULT hr = RegisterWithMappers(rows, count, doRegister, instances);
  CoFreeUnusedLibraries();
  if (comStarted) CoUninitialize();
  if (!doRegister && SUCCEEDED(hr)) hr = UpdateAllClassKeys(rows, count, fileName, FALSE);
  return hr;
}

bool ParseInstanceCount(const WCHAR* text, uint32_t max, uint32_t* count) {
  if (text == nullptr || text[0] == 0) return false;
  uint32_t value = 0;
  for (const WCHAR* c = text; *c != 0; ++c) {
    if (*c < '0' || *c > '9') return false;
    value = value * 10 + static_cast<uint32_t>(*c - '0');
    if (value > max) return false;
  }
  if (value < 1) return false;
  *count = value;
  return true;
}

namespace {

// The most instances every row with instances takes; 1 without such rows.
uint32_t MaxInstances(const FactoryTemplate* rows, int count) {
  uint32_t max = 0;
  for (int i = 0; i < count; ++i) {
    const FilterSetupData* setup = rows[i].setupData;
    if (setup == nullptr || setup->instances == nullptr) continue;
    if (max == 0 || setup->instances->maxCount < max) max = setup->instances->maxCount;
  }
  return max != 0 ? max : 1;
}

}  // namespace

STDAPI DllRegisterServer() { return RegisterAllServers(Templates, TemplateCount, TRUE); }
STDAPI DllUnregisterServer() { return RegisterAllServers(Templates, TemplateCount, FALSE); }

STDAPI DllInstall(BOOL install, LPCWSTR commandLine) {
  // Uninstalling removes every instance, whatever the text says.
  if (!install) return RegisterAllServers(Templates, TemplateCount, FALSE);
  uint32_t count = 0;
  if (!ParseInstanceCount(commandLine, MaxInstances(Templates, TemplateCount), &count)) {
    return E_INVALIDARG;
  }
  return RegisterAllServers(Templates, TemplateCount, TRUE, count);
}
