// Natively the task-memory stand-in counts its live blocks as well.
#include "base/unknown_base.h"
#include "live_counts.h"
#include "platform/task_memory.h"

std::vector<LiveCount> LiveCounts() {
  return {{"live objects (ActiveObjectCount)", ActiveObjectCount},
          {"task-memory blocks in use", platform::TaskMemoryBlocksInUse()}};
}
