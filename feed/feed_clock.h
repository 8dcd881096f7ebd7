// The one time base the feed and the devices share across processes: the
// performance counter, which the system keeps the same in every process.
#pragma once

#include <cstdint>

namespace feed {

// In 100 ns units.
int64_t CounterTime();
// In milliseconds, modulo 2^32: the reader slots' heartbeats.
uint32_t CounterMs();

}  // namespace feed
