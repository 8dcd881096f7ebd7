// Stands in for Win32 file mappings backed by the paging file (CreateFileMappingW,
// OpenFileMappingW, MapViewOfFile, UnmapViewOfFile): zero-filled heap memory of
// exactly the section's size, so that the sanitizers see every access past it.
// The section, kept in the table of kernel_object_table.h, lives while a handle or
// a view holds it; all its views are that one block.
#include <cstdlib>
#include <cstring>

#include "platform/failure_injection.h"
#include "platform/kernel_object_table.h"

namespace {

using platform::kernel::Kind;
using platform::kernel::Object;
using platform::kernel::TheTable;

// Alignment of a section's memory: Windows gives whole pages; a cache line is
// enough for whatever the code lays out in a section.
constexpr size_t kAlignment = 64;

// A new section of the size, or null with the last error set.
Object* NewSection(DWORD sizeHigh, DWORD sizeLow) {
  // Sections of 4 GiB and more are refused here, so that the sanitizers never
  // meet an allocation they cannot make.
  if (sizeHigh != 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  void* memory = nullptr;
  if (posix_memalign(&memory, kAlignment, sizeLow) != 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  std::memset(memory, 0, sizeLow);
  Object* section = platform::kernel::NewObject(Kind::Section);
  section->memory = memory;
  section->size = sizeLow;
  return section;
}

// The rights a view needs of its mapping handle: a writable view reads as well.
DWORD RightsFor(DWORD viewAccess) {
  if ((viewAccess & FILE_MAP_WRITE) != 0) return SECTION_MAP_READ | SECTION_MAP_WRITE;
  return viewAccess & FILE_MAP_READ;
}

}  // namespace

extern "C" HANDLE WINAPI CreateFileMappingW(HANDLE hFile, LPSECURITY_ATTRIBUTES, DWORD flProtect,
                                            DWORD dwMaximumSizeHigh, DWORD dwMaximumSizeLow,
                                            LPCWSTR lpName) {
  if (platform::PlatformCallFails("CreateFileMappingW")) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // Windows refuses a size of 0 for the paging file even when the name exists.
  if (hFile != INVALID_HANDLE_VALUE || flProtect != PAGE_READWRITE ||
      (dwMaximumSizeHigh == 0 && dwMaximumSizeLow == 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::lock_guard<std::mutex> hold(TheTable().lock);
  return platform::kernel::CreateNamed(Kind::Section, lpName, SECTION_ALL_ACCESS, [&] {
    return NewSection(dwMaximumSizeHigh, dwMaximumSizeLow);
  });
}

extern "C" HANDLE WINAPI OpenFileMappingW(DWORD dwDesiredAccess, BOOL, LPCWSTR lpName) {
  return platform::kernel::OpenNamed("OpenFileMappingW", Kind::Section, lpName, dwDesiredAccess);
}

extern "C" LPVOID WINAPI MapViewOfFile(HANDLE hFileMappingObject, DWORD dwDesiredAccess,
                                       DWORD dwFileOffsetHigh, DWORD dwFileOffsetLow,
                                       SIZE_T dwNumberOfBytesToMap) {
  if (platform::PlatformCallFails("MapViewOfFile")) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  platform::kernel::Table& table = TheTable();
  std::lock_guard<std::mutex> hold(table.lock);
  Object* section =
      platform::kernel::Lookup(hFileMappingObject, Kind::Section, RightsFor(dwDesiredAccess));
  if (section == nullptr) return nullptr;
  if (dwFileOffsetHigh != 0 || dwFileOffsetLow != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (dwNumberOfBytesToMap > section->size) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  ++section->views;
  ++section->refs;
  table.views[section->memory] = section;
  return section->memory;
}

extern "C" BOOL WINAPI UnmapViewOfFile(LPCVOID lpBaseAddress) {
  platform::kernel::Table& table = TheTable();
  std::lock_guard<std::mutex> hold(table.lock);
  auto found = table.views.find(lpBaseAddress);
  if (found == table.views.end()) {
    SetLastError(ERROR_INVALID_ADDRESS);
    return FALSE;
  }
  Object* section = found->second;
  if (--section->views == 0) table.views.erase(found);
  platform::kernel::Release(section);
  return TRUE;
}
