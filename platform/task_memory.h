// Test controls of the task-memory stand-in: allocation failure on demand. One
// counter serves CoTaskMemAlloc and every `new (std::nothrow)` in the process, so a
// test can sweep n = 1, 2, ... over a scenario until no injected failure is hit.
#pragma once

namespace platform {

// Makes the nth counted allocation from now (1: the next one) return null; the
// ones after it succeed again. Restarts the count.
void FailAllocation(int nth);
// Disarms it; allocations are no longer counted.
void ClearAllocationFault();
// Whether the armed failure has been handed out since FailAllocation.
bool AllocationFailureHit();
// Counted allocations since FailAllocation, the failed one included.
int AllocationsSinceArmed();
// Task-memory blocks allocated and not yet freed, for leak checks per test.
int TaskMemoryBlocksInUse();

}  // namespace platform
