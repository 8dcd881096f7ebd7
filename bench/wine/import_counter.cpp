/*
 * Tallies a module's calls to a fixed set of functions by changing pointers in its import table.
 * CountCallsOf walks the table, Find matches each named import to an entry, and Redirect saves the
 * old pointer and stores a counting function in its place. A later call through that slot lands in
 * the counting function, which adds one and passes its arguments on through CountAndForward. Read
 * copies the totals. CountCallsOf has to run before the calls of interest are made.
 */
#include "import_counter.h"

#include <atomic>
#include <cstring>

namespace import_counter {
namespace {

// The values index calls, real and kEntries alike. A new function needs a value here, an entry at
// the same place in the table and a larger kFunctions.
enum Function {
  kMalloc,
  kCalloc,
  kRealloc,
  kAlignedMalloc,
  kStrdup,
  kBeginThreadEx,
  kCoTaskMemAlloc,
  kCoTaskMemRealloc,
  kCoCreateInstance,
  kCreateEventA,
  kCreateEventW,
  kCreateSemaphoreA,
  kCreateMutexW,
  kCreateThread,
  kCreateFileMappingW,
  kMapViewOfFile,
  kDuplicateHandle,
};

// One set of totals serves all redirected modules and threads; both arrays start at zero as static
// data.
std::atomic<uint32_t> calls[kFunctions];
void* real[kFunctions];

// Counts a call, and answers the real function, of the counting function's own type.
template <typename F>
F CountAndForward(Function f) {
  // Counted before the real call, so calls that fail count as well. Relaxed order is enough for a
  // tally that guards no other data.
  calls[f].fetch_add(1, std::memory_order_relaxed);
  return reinterpret_cast<F>(real[f]);
}

using ThreadStart = unsigned(__stdcall*)(void*);

// The real pointer is stored untyped, so each counting function supplies its own type with
// decltype. That gives the call the right arguments and calling convention, which matters where
// __cdecl and WINAPI differ, as in 32-bit code.
void* __cdecl CountMalloc(size_t bytes) {
  return CountAndForward<decltype(&CountMalloc)>(kMalloc)(bytes);
}
void* __cdecl CountCalloc(size_t count, size_t bytes) {
  return CountAndForward<decltype(&CountCalloc)>(kCalloc)(count, bytes);
}
void* __cdecl CountRealloc(void* block, size_t bytes) {
  return CountAndForward<decltype(&CountRealloc)>(kRealloc)(block, bytes);
}
void* __cdecl CountAlignedMalloc(size_t bytes, size_t alignment) {
  return CountAndForward<decltype(&CountAlignedMalloc)>(kAlignedMalloc)(bytes, alignment);
}
// The runtime takes the copy's memory inside itself, not through the module's slot, so a call adds
// to kStrdup and not to kMalloc.
char* __cdecl CountStrdup(const char* text) {
  return CountAndForward<decltype(&CountStrdup)>(kStrdup)(text);
}
// The runtime makes the thread from its own module, so this does not add to the caller's
// kCreateThread count.
uintptr_t __cdecl CountBeginThreadEx(void* security, unsigned stack, ThreadStart start, void* arg,
                                     unsigned flags, unsigned* id) {
  return CountAndForward<decltype(&CountBeginThreadEx)>(kBeginThreadEx)(security, stack, start, arg,
                                                                        flags, id);
}
LPVOID WINAPI CountCoTaskMemAlloc(SIZE_T bytes) {
  return CountAndForward<decltype(&CountCoTaskMemAlloc)>(kCoTaskMemAlloc)(bytes);
}
LPVOID WINAPI CountCoTaskMemRealloc(LPVOID block, SIZE_T bytes) {
  return CountAndForward<decltype(&CountCoTaskMemRealloc)>(kCoTaskMemRealloc)(block, bytes);
}
HRESULT WINAPI CountCoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID iid,
                                     LPVOID* out) {
  return CountAndForward<decltype(&CountCoCreateInstance)>(kCoCreateInstance)(clsid, outer, context,
                                                                              iid, out);
}
// The real function runs last, so the caller still sees the last error it set, such as
// ERROR_ALREADY_EXISTS for a named event that was already there.
HANDLE WINAPI CountCreateEventA(LPSECURITY_ATTRIBUTES security, BOOL manual, BOOL initial,
                                LPCSTR name) {
  return CountAndForward<decltype(&CountCreateEventA)>(kCreateEventA)(security, manual, initial,
                                                                      name);
}
HANDLE WINAPI CountCreateEventW(LPSECURITY_ATTRIBUTES security, BOOL manual, BOOL initial,
                                LPCWSTR name) {
  return CountAndForward<decltype(&CountCreateEventW)>(kCreateEventW)(security, manual, initial,
                                                                      name);
}
HANDLE WINAPI CountCreateSemaphoreA(LPSECURITY_ATTRIBUTES security, LONG initial, LONG most,
                                    LPCSTR name) {
  return CountAndForward<decltype(&CountCreateSemaphoreA)>(kCreateSemaphoreA)(security, initial,
                                                                              most, name);
}
HANDLE WINAPI CountCreateMutexW(LPSECURITY_ATTRIBUTES security, BOOL owned, LPCWSTR name) {
  return CountAndForward<decltype(&CountCreateMutexW)>(kCreateMutexW)(security, owned, name);
}
HANDLE WINAPI CountCreateThread(LPSECURITY_ATTRIBUTES security, SIZE_T stack,
                                LPTHREAD_START_ROUTINE start, LPVOID arg, DWORD flags, LPDWORD id) {
  return CountAndForward<decltype(&CountCreateThread)>(kCreateThread)(security, stack, start, arg,
                                                                      flags, id);
}
HANDLE WINAPI CountCreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES security, DWORD protect,
                                      DWORD high, DWORD low, LPCWSTR name) {
  return CountAndForward<decltype(&CountCreateFileMappingW)>(kCreateFileMappingW)(
      file, security, protect, high, low, name);
}
LPVOID WINAPI CountMapViewOfFile(HANDLE mapping, DWORD access, DWORD high, DWORD low,
                                 SIZE_T bytes) {
  return CountAndForward<decltype(&CountMapViewOfFile)>(kMapViewOfFile)(mapping, access, high, low,
                                                                        bytes);
}
BOOL WINAPI CountDuplicateHandle(HANDLE fromProcess, HANDLE from, HANDLE toProcess, LPHANDLE to,
                                 DWORD access, BOOL inherit, DWORD options) {
  return CountAndForward<decltype(&CountDuplicateHandle)>(kDuplicateHandle)(
      fromProcess, from, toProcess, to, access, inherit, options);
}

// Both strings must match for an import to be redirected. The counting function needs the
// signature and calling convention of the one named, since the module calls it in that one's
// place.
struct Entry {
  const char* module;  // as import tables name it, in any case
  const char* name;
  void* counting;
};

// In the order of Function.
const Entry kEntries[kFunctions] = {
    {"msvcrt.dll", "malloc", reinterpret_cast<void*>(&CountMalloc)},
    {"msvcrt.dll", "calloc", reinterpret_cast<void*>(&CountCalloc)},
    {"msvcrt.dll", "realloc", reinterpret_cast<void*>(&CountRealloc)},
    {"msvcrt.dll", "_aligned_malloc", reinterpret_cast<void*>(&CountAlignedMalloc)},
    {"msvcrt.dll", "_strdup", reinterpret_cast<void*>(&CountStrdup)},
    {"msvcrt.dll", "_beginthreadex", reinterpret_cast<void*>(&CountBeginThreadEx)},
    {"ole32.dll", "CoTaskMemAlloc", reinterpret_cast<void*>(&CountCoTaskMemAlloc)},
    {"ole32.dll", "CoTaskMemRealloc", reinterpret_cast<void*>(&CountCoTaskMemRealloc)},
    {"ole32.dll", "CoCreateInstance", reinterpret_cast<void*>(&CountCoCreateInstance)},
    {"kernel32.dll", "CreateEventA", reinterpret_cast<void*>(&CountCreateEventA)},
    {"kernel32.dll", "CreateEventW", reinterpret_cast<void*>(&CountCreateEventW)},
    {"kernel32.dll", "CreateSemaphoreA", reinterpret_cast<void*>(&CountCreateSemaphoreA)},
    {"kernel32.dll", "CreateMutexW", reinterpret_cast<void*>(&CountCreateMutexW)},
    {"kernel32.dll", "CreateThread", reinterpret_cast<void*>(&CountCreateThread)},
    {"kernel32.dll", "CreateFileMappingW", reinterpret_cast<void*>(&CountCreateFileMappingW)},
    {"kernel32.dll", "MapViewOfFile", reinterpret_cast<void*>(&CountMapViewOfFile)},
    {"kernel32.dll", "DuplicateHandle", reinterpret_cast<void*>(&CountDuplicateHandle)},
};

// The entry for an import, or -1.
int Find(const char* module, const char* name) {
  for (int i = 0; i < kFunctions; ++i) {
    // Import tables vary in how they spell a module's case, while exported names are
    // case-sensitive. MSVCRT.dll with malloc gives 0; malloc from ucrtbase.dll matches no entry
    // and gives -1.
    if (_stricmp(module, kEntries[i].module) == 0 && std::strcmp(name, kEntries[i].name) == 0) {
      return i;
    }
  }
  return -1;
}

// The slot must still hold the real function, since its value becomes the one the counting
// function calls. When false is returned, slot and saved pointer are unchanged.
bool Redirect(ULONG_PTR* slot, int entry) {
  DWORD protection = 0;
  // Import slots are often read-only once a module is loaded, so writing without this could fault.
  if (!VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &protection)) return false;
  // Saved before the slot changes, so that a call through the new pointer finds its target.
  real[entry] = reinterpret_cast<void*>(*slot);
  *slot = reinterpret_cast<ULONG_PTR>(kEntries[entry].counting);
  // Puts the old protection back. The call insists on a place to write the previous value, and the
  // variable can serve because its own value has already been passed.
  VirtualProtect(slot, sizeof *slot, protection, &protection);
  return true;
}

}  // namespace

// A module handle is the address the module is loaded at, and the offsets in its headers count
// from there. The result is slots changed, not calls: importing just malloc and CreateEventW of
// the listed functions gives 2. Pointers from GetProcAddress and delay-loaded imports lie outside
// this table and are not counted.
int CountCallsOf(HMODULE module) {
  auto* base = reinterpret_cast<BYTE*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  if (dos->e_magic != IMAGE_DOS_SIGNATURE) return 0;
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (imports.VirtualAddress == 0) return 0;
  int redirected = 0;
  // There is one descriptor for each imported DLL, and one with a zero Name ends the list.
  for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
       d->Name != 0; ++d) {
    const char* dll = reinterpret_cast<const char*>(base + d->Name);
    // The names stay in the original thunks; the slots are what calls go through.
    const auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(
        base + (d->OriginalFirstThunk != 0 ? d->OriginalFirstThunk : d->FirstThunk));
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
    // Names and slots run in parallel, so both must advance together, even past an import that is
    // skipped.
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      // An import by ordinal carries no name to look up.
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto* byName =
          reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      const int entry = Find(dll, reinterpret_cast<const char*>(byName->Name));
      // If the redirect fails, the import goes on calling the real function directly and is left
      // out of the result.
      if (entry >= 0 && Redirect(reinterpret_cast<ULONG_PTR*>(&slots->u1.Function), entry)) {
        ++redirected;
      }
    }
  }
  return redirected;
}

// Totals are not reset, so a stretch of work is measured by two reads: 5 before and 8 after mean 3
// calls. Unsigned subtraction holds across one wrap too: 4294967295 before and 2 after also give
// 3. The counters are loaded one by one, so calls made meanwhile may show in some and not in
// others.
Calls Read() {
  Calls now{};
  for (int i = 0; i < kFunctions; ++i) now.count[i] = calls[i].load(std::memory_order_relaxed);
  return now;
}

// The index must lie from 0 to kFunctions - 1 and is not checked. The string is a literal, so the
// caller must not free it.
const char* Name(int function) { return kEntries[function].name; }

}  // namespace import_counter
