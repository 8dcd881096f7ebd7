// A program that does not link the object model has no count of ours: the DLL it
// loads keeps its own, which such tests check through the module.
#include "live_counts.h"

std::vector<LiveCount> LiveCounts() { return {}; }
