// Test controls of the critical-section stand-in: which thread holds a section,
// and how often.
#pragma once

#include "platform.h"

namespace platform {

// Whether the calling thread holds the section.
bool IsHeldByCurrentThread(const CRITICAL_SECTION* section);
// How many times the calling thread has entered the section without leaving it
// (0 when another thread or no thread holds it).
int EntryDepthOfCurrentThread(const CRITICAL_SECTION* section);

}  // namespace platform
