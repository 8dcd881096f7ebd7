// A COM class's key, HKEY_CLASSES_ROOT\CLSID\{...}: its path for the registry's
// ANSI routines, and the count of instances that a class registered as numbered
// instances keeps there (a REG_DWORD value, written when above 1).
#pragma once

#include <cstdint>

#include "platform.h"

// The registry routines' buffers: 259 characters and a terminator.
constexpr int kPathBytes = 260;

// Wide text in the ANSI code page; HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER)
// when it does not fit.
HRESULT ToAnsi(const WCHAR* text, char (&out)[kPathBytes]);
// "CLSID\{...}" for a class ID.
void ClassKeyPath(const CLSID& classId, char (&path)[kPathBytes]);

// How many instances of the class are registered in one registry view (`view`
// KEY_WOW64_32KEY or KEY_WOW64_64KEY, or 0 for the process's own): S_OK with the
// value's count, or with 1 when the class key has no such value (or one that is
// not a REG_DWORD); S_FALSE with 0 when there is no class key; the registry's
// failure otherwise. A count of 0 reads as 1: the class key is there.
HRESULT ReadInstanceCount(REFCLSID classId, const char* valueName, REGSAM view, uint32_t* count);
// Keeps the count in the process's own view: the value for a count above 1; no
// value for 1, as a class without instances has. The class key must be there.
HRESULT WriteInstanceCount(REFCLSID classId, const char* valueName, uint32_t count);
