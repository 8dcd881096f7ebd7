// Heap bytes in use by this process through operator new and CoTaskMemAlloc,
// counted by the replacements in heap_meter.cpp (the program that links it is
// linked with --wrap for the two task-memory calls). Bytes are malloc's usable
// sizes: what was asked for, rounded up to the heap's chunk sizes.
#pragma once

#include <cstddef>

long long HeapBytesInUse();
long long HeapBlocksInUse();
