// Test controls of the kernel-object stand-ins: what is open and running, for
// leak checks, and the death of a mutex's owner. Handles, views and threads are
// the process's; natively "another process" is another part of the same one.
#pragma once

#include "platform.h"

namespace platform {

// Handles open now (events, mutexes, threads and file mappings).
int OpenKernelHandles();
// Views of file mappings mapped now.
int MappedViews();
// Threads made by CreateThread that have not ended.
int RunningKernelThreads();
// Whether an object has the name now (without counting as a fallible call, as
// an open would).
bool KernelObjectNamed(LPCWSTR name);
// As if the mutex's owning thread had ended holding it: the mutex is free, and
// the next wait that takes it answers WAIT_ABANDONED. False when no thread owns
// it (or the handle is no mutex).
bool AbandonMutex(HANDLE mutex);

}  // namespace platform
