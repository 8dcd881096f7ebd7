/*
 * Asks a loaded module through its own DllCanUnloadNow export whether it can go, then has COM
 * unload it and checks that it went. Each step that fails returns its own message.
 */
#include "module_unload.h"

#include "platform.h"

testing::AssertionResult ModuleUnloads(const char* moduleName) {
  using CanUnloadNowFn = HRESULT(STDAPICALLTYPE*)();
  // GetModuleHandleA adds no reference, so this lookup does not itself keep the module loaded.
  HMODULE module = GetModuleHandleA(moduleName);
  if (module == nullptr) {
    return testing::AssertionFailure() << "the objects did not come from " << moduleName;
  }
  auto canUnloadNow = reinterpret_cast<CanUnloadNowFn>(
      reinterpret_cast<void*>(GetProcAddress(module, "DllCanUnloadNow")));
  if (canUnloadNow == nullptr) return testing::AssertionFailure() << "no DllCanUnloadNow";
  const HRESULT hr = canUnloadNow();
  if (hr != S_OK) {
    return testing::AssertionFailure()
           << "objects left alive: DllCanUnloadNow gave 0x" << std::hex << hr;
  }
  // Zero delay: unloading is not put off past the check below.
  CoFreeUnusedLibrariesEx(0, 0);
  if (GetModuleHandleA(moduleName) != nullptr) {
    return testing::AssertionFailure() << moduleName << " stayed loaded";
  }
  return testing::AssertionSuccess();
}
