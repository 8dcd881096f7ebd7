// Stands in for the Win32 interlocked counters: sequentially consistent atomic
// changes of a 32-bit count that return the new value.
#include "platform.h"

extern "C" LONG WINAPI InterlockedIncrement(LONG volatile* value) {
  return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST);
}

extern "C" LONG WINAPI InterlockedDecrement(LONG volatile* value) {
  return __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST);
}
