#include "thread_meter.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

namespace {

// Linux keeps 15 bytes of a thread's name.
constexpr size_t kLinuxNameBytes = 15;

// The whole of a small file, or "" when it cannot be read.
std::string ReadSmallFile(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "";
  std::string text;
  char chunk[4096];
  DWORD got = 0;
  while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) text.append(chunk, got);
  CloseHandle(file);
  return text;
}

HANDLE OpenForRereading(const std::wstring& path) {
  return CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, 0, nullptr);
}

// The file read afresh from its start (Linux makes /proc files anew at offset 0),
// into `text` of `size` bytes, ended by a NUL; false when nothing was read.
bool Reread(HANDLE file, char* text, DWORD size) {
  if (file == INVALID_HANDLE_VALUE) return false;
  OVERLAPPED at{};
  DWORD got = 0;
  if (!ReadFile(file, text, size - 1, &got, &at) || got == 0) return false;
  text[got] = '\0';
  return true;
}

// The number after `key` in `text`, or -1.
int64_t NumberAfter(const char* text, const char* key) {
  const char* at = std::strstr(text, key);
  if (at == nullptr) return -1;
  return std::strtoll(at + std::strlen(key), nullptr, 10);
}

// The names of the entries of a folder that are numbers (processes, threads).
template <typename Visit>
void ForEachNumberedEntry(const std::wstring& folder, Visit visit) {
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    if (entry.cFileName[0] >= L'0' && entry.cFileName[0] <= L'9') {
      if (!visit(folder + L"\\" + entry.cFileName)) break;
    }
  } while (FindNextFileW(find, &entry));
  FindClose(find);
}

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// The name Linux shows for this program's processes: its file name, cut as
// Linux cuts it.
std::string ProcessName() {
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  if (length == 0 || length >= sizeof path) return "";
  const char* name = std::strrchr(path, '\\');
  return std::string(name != nullptr ? name + 1 : path).substr(0, kLinuxNameBytes);
}

// The /proc folder of the Linux thread named `name` in this program's processes, or "".
std::wstring FindLinuxThread(const std::string& name) {
  const std::string process = ProcessName();
  std::wstring found;
  ForEachNumberedEntry(L"Z:\\proc", [&](const std::wstring& pid) {
    if (Trimmed(ReadSmallFile(pid + L"\\comm")) != process) return true;
    ForEachNumberedEntry(pid + L"\\task", [&](const std::wstring& tid) {
      if (Trimmed(ReadSmallFile(tid + L"\\comm")) == name) found = tid;
      return found.empty();
    });
    return found.empty();
  });
  return found;
}

void CloseFile(HANDLE* file) {
  if (*file != INVALID_HANDLE_VALUE) CloseHandle(*file);
  *file = INVALID_HANDLE_VALUE;
}

}  // namespace

ThreadMeter::~ThreadMeter() {
  CloseFile(&schedstat_);
  CloseFile(&status_);
  CloseFile(&serverStat_);
  if (thread_ != nullptr) CloseHandle(thread_);
}

void ThreadMeter::AttachToCurrentThread(uint32_t serverPid) {
  DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &thread_, 0, FALSE,
                  DUPLICATE_SAME_ACCESS);
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  const auto describe = reinterpret_cast<SetDescription>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (describe != nullptr) {
    // Unique among the machine's threads, whichever prefix or run they are of.
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    char name[kLinuxNameBytes + 1];
    std::snprintf(name, sizeof name, "wsb%04lx%08lx",
                  static_cast<unsigned long>(GetCurrentThreadId() & 0xFFFF),
                  static_cast<unsigned long>(now.QuadPart & 0xFFFFFFFF));
    WCHAR wide[kLinuxNameBytes + 1];
    for (size_t i = 0; i <= kLinuxNameBytes; ++i) wide[i] = static_cast<WCHAR>(name[i]);
    describe(GetCurrentThread(), wide);
    const std::wstring folder = FindLinuxThread(name);
    if (!folder.empty()) {
      schedstat_ = OpenForRereading(folder + L"\\schedstat");
      status_ = OpenForRereading(folder + L"\\status");
    }
  }
  if (serverPid != 0) {
    serverStat_ = OpenForRereading(L"Z:\\proc\\" + std::to_wstring(serverPid) + L"\\schedstat");
  }
}

ThreadFigures ThreadMeter::Read() const {
  ThreadFigures figures{};
  figures.runNs = figures.voluntary = figures.involuntary = figures.serverRunNs = -1;
  char text[2048];
  if (Reread(schedstat_, text, sizeof text)) figures.runNs = std::strtoll(text, nullptr, 10);
  if (Reread(status_, text, sizeof text)) {
    figures.voluntary = NumberAfter(text, "\nvoluntary_ctxt_switches:");
    figures.involuntary = NumberAfter(text, "\nnonvoluntary_ctxt_switches:");
  }
  if (Reread(serverStat_, text, sizeof text)) figures.serverRunNs = std::strtoll(text, nullptr, 10);
  FILETIME created, exited, kernel, user;
  if (thread_ != nullptr && GetThreadTimes(thread_, &created, &exited, &kernel, &user)) {
    const auto units = [](const FILETIME& t) {
      return static_cast<int64_t>((static_cast<uint64_t>(t.dwHighDateTime) << 32) |
                                  t.dwLowDateTime);
    };
    figures.timesCpu = units(kernel) + units(user);
  }
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  figures.counter = now.QuadPart;
  return figures;
}
