// Test controls of the memory allocator stand-in: the object that
// CoCreateInstance (CLSID_MemoryAllocator) gives on the platform. Its samples are
// buffers of its own; a sample whose last reference goes returns to it.
#pragma once

#include "platform.h"

namespace platform {

// Makes CoCreateInstance of CLSID_MemoryAllocator create the stand-in.
void RegisterMemoryAllocator();
// Stand-in allocators not yet destroyed.
int LiveMemoryAllocators();

}  // namespace platform
