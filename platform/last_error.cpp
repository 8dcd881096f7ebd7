// Stands in for the Win32 last-error code: one value per thread.
#include "platform.h"

namespace {
thread_local DWORD lastError = ERROR_SUCCESS;
}

extern "C" DWORD WINAPI GetLastError() { return lastError; }

extern "C" void WINAPI SetLastError(DWORD code) { lastError = code; }
