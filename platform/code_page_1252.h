// Windows-1252, the ANSI code page of the stand-ins, one character at a time.
// Shared by the code-page converters and the ANSI formatter.
#pragma once

#include "platform.h"

namespace platform {

constexpr UINT kAnsiCodePage = 1252;

WCHAR WideFrom1252(unsigned char byte);
// The byte for a wide unit, or false when the code page has none.
bool AnsiFrom1252(WCHAR unit, char* byte);

}  // namespace platform
