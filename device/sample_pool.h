// The capture pin's own memory allocator, for a downstream pin that offers none: a
// fixed set of buffers handed out as media samples while committed. Taking and
// returning a buffer takes only a critical section, so a delivery costs no call
// into the system: the platform's allocator waits on and releases a semaphore for
// every buffer, two system calls each that the device's thread would make a
// hundred times a second. Only a GetBuffer that waits for a buffer (which the
// device never asks for) waits on an event, set by a return only when someone
// waits.
#pragma once

#include "platform.h"

// A new allocator with one reference, or E_OUTOFMEMORY (or the platform's failure
// to make its event).
HRESULT CreateSamplePool(IMemAllocator** allocator);
