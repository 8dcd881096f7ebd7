// Test control of the debug output stand-in: what OutputDebugStringA was given.
#pragma once

#include <string>

namespace platform {

// Every text given to OutputDebugStringA since the last reset, in order.
std::string DebugOutput();
void ResetDebugOutput();

}  // namespace platform
