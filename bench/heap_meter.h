// Heap bytes in use by this process's own code, counted by the wrappers in
// heap_meter.cpp: the program that links it is linked with --wrap for malloc,
// calloc, realloc, aligned_alloc and free, so every block that operator new (its
// replacement here), the task-memory stand-in and the memory allocator stand-in
// (its buffers, its samples' format storage) take is counted. Blocks the C and
// C++ runtimes take for themselves are not. Bytes are malloc's usable sizes: what
// was asked for, rounded up to the heap's chunk sizes.
#pragma once

#include <cstddef>

long long HeapBytesInUse();
long long HeapBlocksInUse();
// Every block taken since the program began (a realloc counts as one), freed or not:
// a loop that allocates and frees shows here and not in what is in use.
long long HeapBlocksTaken();
