// The counts the shared main's listener reads around every test: each must end
// where it started, so a test that leaks fails itself rather than a later one.
#pragma once

#include <vector>

struct LiveCount {
  const char* name;
  long value;
};

// The program's counts now; the same names in the same order on every call.
std::vector<LiveCount> LiveCounts();
