// Test controls of the module stand-ins: what DisableThreadLibraryCalls was told,
// and the file name GetModuleFileNameA reports or its failure.
#pragma once

#include <string>

#include "platform.h"

namespace platform {

// The handle last given to DisableThreadLibraryCalls (null before any call), and
// how many calls there were.
HMODULE DisabledThreadCallsFor();
int DisableThreadCallsCount();

// The name GetModuleFileNameA reports; "C:\wavsource\wavsource.dll" by default.
void SetModuleFileName(const std::string& name);
// Makes every GetModuleFileNameA call fail: it returns 0 and leaves code as the
// last error.
void FailModuleFileName(DWORD code);
void ClearModuleFaults();
// Default name, no fault, no recorded calls.
void ResetModule();

}  // namespace platform
