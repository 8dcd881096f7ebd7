// Natively the stand-ins count the live task-memory blocks, kernel handles, views
// and threads as well.
#include "base/unknown_base.h"
#include "live_counts.h"
#include "platform/kernel_objects.h"
#include "platform/task_memory.h"

std::vector<LiveCount> LiveCounts() {
  return {{"live objects (ActiveObjectCount)", ActiveObjectCount},
          {"task-memory blocks in use", platform::TaskMemoryBlocksInUse()},
          {"kernel handles open", platform::OpenKernelHandles()},
          {"file-mapping views mapped", platform::MappedViews()},
          {"threads from CreateThread running", platform::RunningKernelThreads()}};
}
