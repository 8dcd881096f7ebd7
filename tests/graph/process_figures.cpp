#include "process_figures.h"

// After platform.h, which brings windows.h.
#include <psapi.h>
#include <tlhelp32.h>

#include <cstdio>
#include <map>
#include <set>
#include <utility>

namespace {

// Committed private bytes outside what each thread has of its own: its stack
// (an allocation holding a guard page) and the allocation holding its TEB.
SIZE_T CommittedOutsideThreads(const std::set<void*>& threadBlocks) {
  SYSTEM_INFO system{};
  GetSystemInfo(&system);
  std::map<void*, std::pair<SIZE_T, bool>> allocations;  // committed bytes, stack
  MEMORY_BASIC_INFORMATION region{};
  const BYTE* end = static_cast<const BYTE*>(system.lpMaximumApplicationAddress);
  for (const BYTE* at = static_cast<const BYTE*>(system.lpMinimumApplicationAddress); at < end;
       at = static_cast<const BYTE*>(region.BaseAddress) + region.RegionSize) {
    if (VirtualQuery(at, &region, sizeof region) == 0) break;
    if (region.Type != MEM_PRIVATE) continue;
    auto& allocation = allocations[region.AllocationBase];
    if (region.State == MEM_COMMIT) allocation.first += region.RegionSize;
    if (region.Protect & PAGE_GUARD) allocation.second = true;
  }
  SIZE_T total = 0;
  for (const auto& [base, allocation] : allocations) {
    if (!allocation.second && threadBlocks.count(base) == 0) total += allocation.first;
  }
  return total;
}

// Handle values are multiples of 4, handed out from the lowest free one, so the
// open ones lie below a long run of free ones. Each probe is a request to the
// wineserver, which every process of the prefix waits on: probing the whole
// range (16,383 requests) held the other processes' waits up for a second.
DWORD OpenHandleValues() {
  constexpr ULONG_PTR kHighestProbed = 0x10000;
  constexpr ULONG_PTR kFreeRun = 512;
  DWORD count = 0;
  ULONG_PTR free = 0;
  for (ULONG_PTR value = 4; value < kHighestProbed && free < kFreeRun; value += 4) {
    DWORD flags = 0;
    if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) {
      ++count;
      free = 0;
    } else {
      ++free;
    }
  }
  return count;
}

// NtQueryInformationThread's ThreadBasicInformation, as published.
struct ThreadBasics {
  LONG exitStatus;
  void* teb;
  void* process;
  void* thread;
  ULONG_PTR affinity;
  LONG priority;
  LONG basePriority;
};

// Where a thread started (ThreadQuerySetWin32StartAddress) and the allocation
// holding its TEB; null where they cannot be read.
void QueryThread(DWORD threadId, void** start, void** tebBlock) {
  using QueryFn = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);
  static const QueryFn query = reinterpret_cast<QueryFn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationThread")));
  constexpr int kBasicClass = 0;
  constexpr int kStartAddressClass = 9;
  *start = nullptr;
  *tebBlock = nullptr;
  HANDLE thread = OpenThread(THREAD_QUERY_INFORMATION, FALSE, threadId);
  if (thread == nullptr || query == nullptr) {
    if (thread != nullptr) CloseHandle(thread);
    return;
  }
  if (query(thread, kStartAddressClass, start, sizeof *start, nullptr) != 0) *start = nullptr;
  ThreadBasics basics{};
  MEMORY_BASIC_INFORMATION region{};
  if (query(thread, kBasicClass, &basics, sizeof basics, nullptr) == 0 && basics.teb != nullptr &&
      VirtualQuery(basics.teb, &region, sizeof region) != 0) {
    *tebBlock = region.AllocationBase;
  }
  CloseHandle(thread);
}

void CountThreads(ProcessFigures* figures, std::set<void*>* threadBlocks) {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID != GetCurrentProcessId()) continue;
    ++figures->threads;
    void* start = nullptr;
    void* tebBlock = nullptr;
    QueryThread(entry.th32ThreadID, &start, &tebBlock);
    if (tebBlock != nullptr) threadBlocks->insert(tebBlock);
    HMODULE owner = nullptr;
    if (GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            static_cast<LPCWSTR>(start), &owner) &&
        owner == ntdll) {
      ++figures->poolThreads;
    }
  }
  CloseHandle(snapshot);
}

}  // namespace

ProcessFigures MeasureProcess() {
  ProcessFigures figures;
  // First, so that the handles it opens are closed before handles are counted.
  std::set<void*> threadBlocks;
  CountThreads(&figures, &threadBlocks);
  figures.handlesFrom = "GetProcessHandleCount";
  if (!GetProcessHandleCount(GetCurrentProcess(), &figures.handles) || figures.handles == 0) {
    figures.handles = OpenHandleValues();
    figures.handlesFrom = "open handle values";
  }
  PROCESS_MEMORY_COUNTERS_EX memory{};
  memory.cb = sizeof memory;
  figures.privateBytesFrom = "PrivateUsage";
  if (GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory),
                           sizeof memory)) {
    figures.privateBytes = memory.PrivateUsage;
  }
  if (figures.privateBytes == 0) {
    figures.privateBytes = CommittedOutsideThreads(threadBlocks);
    figures.privateBytesFrom = "committed private bytes outside the threads' own";
  }
  return figures;
}

std::string DescribeFigures(const ProcessFigures& f) {
  char text[192];
  std::snprintf(text, sizeof text,
                "private bytes %zu (%s), handles %lu (%s), threads %lu (%lu of the pool)",
                static_cast<size_t>(f.privateBytes), f.privateBytesFrom,
                static_cast<unsigned long>(f.handles), f.handlesFrom,
                static_cast<unsigned long>(f.threads), static_cast<unsigned long>(f.poolThreads));
  return text;
}
