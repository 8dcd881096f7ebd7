// The process-wide failure for sweeps over whole scenarios: while armed, every
// fallible stand-in call counts itself, and the n-th one from arming fails with
// what the platform would answer and changes nothing. The calls that count are
// CoTaskMemAlloc and nothrow new (null), GetModuleFileNameA (0, last error
// ERROR_NOT_ENOUGH_MEMORY), the registry calls but RegCloseKey
// (ERROR_ACCESS_DENIED), CoCreateInstance (E_OUTOFMEMORY), the fake filter
// mappers' methods (E_OUTOFMEMORY), MemoryStream Read (STG_E_READFAULT) and Write
// (STG_E_MEDIUMFULL), the memory allocator's SetProperties and Commit
// (E_OUTOFMEMORY) and GetBuffer (VFW_E_NOT_COMMITTED), CreateEventW, CreateMutexW,
// CreateThread, CreateFileMappingW and MapViewOfFile (null, last error
// ERROR_NOT_ENOUGH_MEMORY), and OpenEventW and OpenFileMappingW (null,
// ERROR_FILE_NOT_FOUND: the other side is not there). Calls that give something
// back (frees, RegCloseKey, Decommit, Release, CloseHandle, UnmapViewOfFile) and
// waits and signals never fail. The per-kind failure controls keep working beside
// it; ClearFaults disarms it as well.
#pragma once

namespace platform {

// Makes the nth fallible call from now (1: the next one) fail; later ones succeed
// again. Restarts the count.
void FailNthPlatformCall(int nth);
// Disarms it; calls are no longer counted.
void ClearPlatformCallFailure();
// Whether the armed failure has been handed out since FailNthPlatformCall.
bool PlatformFailureHit();
// Fallible calls since FailNthPlatformCall, the failed one included.
int PlatformCallsSinceArmed();
// The name of the call that failed ("CoTaskMemAlloc", "RegCreateKeyA", ...);
// empty before it has.
const char* FailedPlatformCall();

// For the stand-ins: counts one call of the named function (a literal); true
// when it is the one to fail.
bool PlatformCallFails(const char* call);

}  // namespace platform
