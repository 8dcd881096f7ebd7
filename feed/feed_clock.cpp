#include "feed/feed_clock.h"

#include "platform.h"

namespace feed {

int64_t CounterTime() {
  LARGE_INTEGER count, frequency;
  QueryPerformanceCounter(&count);
  QueryPerformanceFrequency(&frequency);
  const int64_t f = frequency.QuadPart;
  // Whole seconds and the rest apart: the count times 10^7 would overflow.
  return count.QuadPart / f * 10000000 + count.QuadPart % f * 10000000 / f;
}

uint32_t CounterMs() { return static_cast<uint32_t>(CounterTime() / 10000); }

}  // namespace feed
