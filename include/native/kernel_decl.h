// Win32 kernel objects for the Linux build: handles, waits, events, mutexes,
// threads, pagefile-backed file mappings, the performance counter and Sleep.
// Implemented by the stand-ins in platform/ (kernel_objects.cpp, threads.cpp,
// file_mapping.cpp, performance_counter.cpp), within one process: what Windows
// shares between processes by name is shared here between the threads of the
// process. Where the stand-ins take less than Windows does, the declaration says
// so; such a call fails, it never half works.
#pragma once

#include "native/win_types.h"

// Security attributes are taken and ignored.
struct SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
};
typedef SECURITY_ATTRIBUTES* PSECURITY_ATTRIBUTES;
typedef SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;

// Handles. Unknown and closed handles fail with ERROR_INVALID_HANDLE, and so does
// INVALID_HANDLE_VALUE, which on Windows also stands for the process itself.
#define INVALID_HANDLE_VALUE ((HANDLE)(LONG_PTR)-1)
extern "C" BOOL WINAPI CloseHandle(HANDLE hObject);
extern "C" DWORD WINAPI GetCurrentProcessId();
extern "C" DWORD WINAPI GetCurrentThreadId();

// Access rights. A handle opened with fewer rights than a call needs fails it
// with ERROR_ACCESS_DENIED: waits need SYNCHRONIZE, SetEvent and ResetEvent
// EVENT_MODIFY_STATE, a view FILE_MAP_READ (and FILE_MAP_WRITE for a writable
// one). Mapping handles never have SYNCHRONIZE: they cannot be waited on.
#define SYNCHRONIZE 0x00100000
#define STANDARD_RIGHTS_REQUIRED 0x000F0000
#define EVENT_MODIFY_STATE 0x0002
#define EVENT_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0x3)
#define SECTION_QUERY 0x0001
#define SECTION_MAP_WRITE 0x0002
#define SECTION_MAP_READ 0x0004
#define SECTION_MAP_EXECUTE 0x0008
#define SECTION_EXTEND_SIZE 0x0010
#define SECTION_ALL_ACCESS                                                           \
  (STANDARD_RIGHTS_REQUIRED | SECTION_QUERY | SECTION_MAP_WRITE | SECTION_MAP_READ | \
   SECTION_MAP_EXECUTE | SECTION_EXTEND_SIZE)
#define FILE_MAP_WRITE SECTION_MAP_WRITE
#define FILE_MAP_READ SECTION_MAP_READ
#define FILE_MAP_ALL_ACCESS SECTION_ALL_ACCESS

// Waits. A mutex whose owner ended without releasing it is taken by the next
// wait, which answers WAIT_ABANDONED_0 + its index. The stand-ins wait for any
// one object only: waitAll TRUE fails with WAIT_FAILED and ERROR_INVALID_PARAMETER.
#define INFINITE 0xFFFFFFFF
#define WAIT_OBJECT_0 ((DWORD)0x00000000)
#define WAIT_ABANDONED ((DWORD)0x00000080)
#define WAIT_ABANDONED_0 ((DWORD)0x00000080)
#define WAIT_TIMEOUT 258L
#define WAIT_FAILED ((DWORD)0xFFFFFFFF)
#define MAXIMUM_WAIT_OBJECTS 64
extern "C" DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
extern "C" DWORD WINAPI WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll,
                                               DWORD dwMilliseconds);
extern "C" void WINAPI Sleep(DWORD dwMilliseconds);

// Events and mutexes. Named objects share one name space whatever their kind (a
// name taken by another kind fails with ERROR_INVALID_HANDLE); a create that
// finds its name opens that object and sets ERROR_ALREADY_EXISTS, ignoring its
// other arguments, and a create that makes a new one sets ERROR_SUCCESS. Names
// are case-sensitive, an empty one is no name, and "Local\" is just part of it. A
// name lasts while a handle to its object is open.
extern "C" HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset,
                                      BOOL bInitialState, LPCWSTR lpName);
extern "C" HANDLE WINAPI OpenEventW(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCWSTR lpName);
extern "C" BOOL WINAPI SetEvent(HANDLE hEvent);
extern "C" BOOL WINAPI ResetEvent(HANDLE hEvent);
extern "C" HANDLE WINAPI CreateMutexW(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner,
                                      LPCWSTR lpName);
// Fails with ERROR_NOT_OWNER unless the calling thread owns the mutex.
extern "C" BOOL WINAPI ReleaseMutex(HANDLE hMutex);

// Threads. The handle is signalled when the thread has ended; mutexes it still
// owned are abandoned then. The stand-in takes no creation flags (others fail with
// ERROR_INVALID_PARAMETER) and ignores the stack size.
typedef DWORD(WINAPI* PTHREAD_START_ROUTINE)(LPVOID lpThreadParameter);
typedef PTHREAD_START_ROUTINE LPTHREAD_START_ROUTINE;
#define STILL_ACTIVE ((DWORD)0x00000103)
extern "C" HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes, SIZE_T dwStackSize,
                                      LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter,
                                      DWORD dwCreationFlags, LPDWORD lpThreadId);
extern "C" BOOL WINAPI GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode);

// File mappings backed by the paging file (hFile INVALID_HANDLE_VALUE), read and
// write (PAGE_READWRITE), with zero-filled memory; other files and protections
// fail with ERROR_INVALID_PARAMETER, and so do a size of 0 and views at an offset
// other than 0. A view of 0 bytes is the whole section; a larger view than the
// section fails with ERROR_ACCESS_DENIED. Windows rounds a section up to whole
// pages and allows views to the end of the last one; here the memory is exactly
// the size asked for, so the sanitizers catch an access past it. Views keep the
// memory after its handles are closed (not the name: a create by that name then
// makes a new section). Every view of a section is the same memory here, with the
// same address.
#define PAGE_READWRITE 0x04
extern "C" HANDLE WINAPI CreateFileMappingW(HANDLE hFile,
                                            LPSECURITY_ATTRIBUTES lpFileMappingAttributes,
                                            DWORD flProtect, DWORD dwMaximumSizeHigh,
                                            DWORD dwMaximumSizeLow, LPCWSTR lpName);
extern "C" HANDLE WINAPI OpenFileMappingW(DWORD dwDesiredAccess, BOOL bInheritHandle,
                                          LPCWSTR lpName);
extern "C" LPVOID WINAPI MapViewOfFile(HANDLE hFileMappingObject, DWORD dwDesiredAccess,
                                       DWORD dwFileOffsetHigh, DWORD dwFileOffsetLow,
                                       SIZE_T dwNumberOfBytesToMap);
extern "C" BOOL WINAPI UnmapViewOfFile(LPCVOID lpBaseAddress);

// The performance counter: 10,000,000 ticks a second of the monotonic clock.
extern "C" BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount);
extern "C" BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency);
