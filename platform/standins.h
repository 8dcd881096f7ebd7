// Every test control of the Linux stand-ins, and the two calls that put them all
// back: one for injected failures, one for everything.
#pragma once

#include "platform/com_runtime.h"
#include "platform/critical_section.h"
#include "platform/debug_output.h"
#include "platform/failure_injection.h"
#include "platform/kernel_objects.h"
#include "platform/memory_stream.h"
#include "platform/module_info.h"
#include "platform/registry.h"
#include "platform/task_memory.h"

namespace platform {

// Disarms the process-wide failure and the allocation, registry and module file
// name failures.
void ClearFaults();
// No failures armed, an empty registry and class table, no recorded calls or
// debug output, the default module file name.
void ResetStandIns();

}  // namespace platform
