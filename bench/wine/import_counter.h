// Counts the calls a loaded module makes to the platform functions that take
// memory or make kernel objects: its import table's entries for them are pointed
// at counting functions of the bench, which call the real ones. What the module
// takes through anything else (the SDK's objects it uses, which allocate inside
// their own modules) is theirs, not counted.
#pragma once

#include <cstdint>

#include "platform.h"

namespace import_counter {

// malloc, calloc, realloc, _aligned_malloc, _strdup, _beginthreadex (the C
// runtime), CoTaskMemAlloc, CoTaskMemRealloc, CoCreateInstance, CreateEventA,
// CreateEventW, CreateSemaphoreA, CreateMutexW, CreateThread, CreateFileMappingW,
// MapViewOfFile, DuplicateHandle.
constexpr int kFunctions = 17;

struct Calls {
  uint32_t count[kFunctions];
};

// Points the module's imports of those functions at the counting ones (those it
// does not import are left out); the number of entries redirected, 0 on failure.
int CountCallsOf(HMODULE module);
// The calls counted so far.
Calls Read();
const char* Name(int function);

}  // namespace import_counter
