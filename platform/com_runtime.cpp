// Stands in for the COM runtime calls the module makes: CoCreateInstance over a
// class table that tests fill, the counted CoInitialize / CoUninitialize /
// CoFreeUnusedLibraries, and StringFromGUID2.
#include "platform/com_runtime.h"

#include <map>
#include <mutex>

#include "platform/failure_injection.h"

namespace {

// Orders GUIDs by their raw bytes. On a little-endian machine that is not the numeric order of
// Data1, which does not matter because the maps are only searched by key.
struct GuidLess {
  bool operator()(const GUID& a, const GUID& b) const {
    return std::memcmp(&a, &b, sizeof(GUID)) < 0;
  }
};

// Guards both maps and the three counters. threadInitDepth needs no lock, as each thread has its
// own.
std::mutex mutex;
std::map<CLSID, platform::ClassCreator, GuidLess> classes;
std::map<CLSID, int, GuidLess> createCalls;
int initCalls = 0;
int uninitCalls = 0;
int freeUnusedCalls = 0;
// CoInitialize answers S_OK on a thread's first call and S_FALSE while the thread
// is already initialised.
thread_local int threadInitDepth = 0;

}  // namespace

STDAPI CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD, REFIID riid, LPVOID* ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  platform::ClassCreator create;
  {
    // Counting comes first, so a call that then fails by injection or for want of a class still
    // shows in CreateInstanceCalls. The injected failure is asked before the lookup and therefore
    // wins over REGDB_E_CLASSNOTREG.
    std::lock_guard<std::mutex> hold(mutex);
    ++createCalls[clsid];
    if (platform::PlatformCallFails("CoCreateInstance")) return E_OUTOFMEMORY;
    auto row = classes.find(clsid);
    if (row == classes.end()) return REGDB_E_CLASSNOTREG;
    // Taken as a copy, so the creator stays usable if another thread unregisters or replaces the
    // class once the lock is gone.
    create = row->second;
  }
  // Called without the table lock: a creator may create further objects.
  return create(outer, riid, ppv);
}

STDAPI CoInitialize(LPVOID) {
  {
    std::lock_guard<std::mutex> hold(mutex);
    ++initCalls;
  }
  return threadInitDepth++ == 0 ? S_OK : S_FALSE;
}

STDAPI_(void) CoUninitialize() {
  {
    std::lock_guard<std::mutex> hold(mutex);
    ++uninitCalls;
  }
  // A surplus call is counted but leaves the depth at 0, so the thread's next CoInitialize still
  // answers S_OK.
  if (threadInitDepth > 0) --threadInitDepth;
}

STDAPI_(void) CoFreeUnusedLibraries() {
  std::lock_guard<std::mutex> hold(mutex);
  ++freeUnusedCalls;
}

STDAPI_(int) StringFromGUID2(REFGUID guid, LPOLESTR text, int capacity) {
  constexpr int kUnits = 39;  // 38 characters and the terminator
  if (text == nullptr || capacity < kUnits) return 0;
  static const char kHex[] = "0123456789ABCDEF";
  int at = 0;
  // Writes the highest digit first and keeps leading zeros: for 4 digits the shift runs 12, 8, 4,
  // 0, so 0x00AF becomes "00AF".
  auto put = [&](uint32_t value, int digits) {
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
      text[at++] = kHex[(value >> shift) & 0xF];
  };
  text[at++] = u'{';
  put(guid.Data1, 8);
  text[at++] = u'-';
  put(guid.Data2, 4);
  text[at++] = u'-';
  put(guid.Data3, 4);
  text[at++] = u'-';
  put(guid.Data4[0], 2);
  put(guid.Data4[1], 2);
  text[at++] = u'-';
  for (int i = 2; i < 8; ++i) put(guid.Data4[i], 2);
  text[at++] = u'}';
  text[at++] = u'\0';
  // Always 39 here: 32 hex digits, 4 hyphens, 2 braces and the terminator.
  return at;
}

namespace platform {

void RegisterClassObject(REFCLSID clsid, ClassCreator create) {
  std::lock_guard<std::mutex> hold(mutex);
  classes[clsid] = std::move(create);
}

void UnregisterClassObject(REFCLSID clsid) {
  std::lock_guard<std::mutex> hold(mutex);
  classes.erase(clsid);
}

void ClearClassTable() {
  std::lock_guard<std::mutex> hold(mutex);
  classes.clear();
  createCalls.clear();
}

int CreateInstanceCalls(REFCLSID clsid) {
  std::lock_guard<std::mutex> hold(mutex);
  auto row = createCalls.find(clsid);
  return row == createCalls.end() ? 0 : row->second;
}

int ComInitCount() {
  std::lock_guard<std::mutex> hold(mutex);
  return initCalls;
}

int ComUninitCount() {
  std::lock_guard<std::mutex> hold(mutex);
  return uninitCalls;
}

int FreeUnusedLibrariesCount() {
  std::lock_guard<std::mutex> hold(mutex);
  return freeUnusedCalls;
}

void ResetComRuntime() {
  // Must run before the lock below is taken: ClearClassTable locks the same mutex, which is not
  // recursive.
  ClearClassTable();
  std::lock_guard<std::mutex> hold(mutex);
  initCalls = 0;
  uninitCalls = 0;
  freeUnusedCalls = 0;
}

}  // namespace platform
