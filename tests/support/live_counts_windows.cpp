// The platform's own task memory keeps no count a test can read.
#include "base/unknown_base.h"
#include "live_counts.h"

std::vector<LiveCount> LiveCounts() { return {{"live objects (ActiveObjectCount)", ActiveObjectCount}}; }
