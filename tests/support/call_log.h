// One ordered record of calls shared by several test doubles, so that the order
// of calls across them can be checked.
#pragma once

#include <string>
#include <vector>

using CallLog = std::vector<std::string>;

// Appends "who.what" when there is a log.
inline void RecordCall(CallLog* log, const std::string& who, const char* what) {
  if (log != nullptr) log->push_back(who + "." + what);
}
