// Null-terminated 16-bit wide text: measuring, copying, and decimal and formatted
// text through the platform's ANSI formatter and code-page converters.
#pragma once

#include "platform.h"

// Units before the terminator.
LONG WideLength(const WCHAR* text);
// Copies the source with its terminator; the caller provides the room.
WCHAR* CopyWide(WCHAR* destination, const WCHAR* source);
// Writes at most capacity units and, for any capacity of at least 1, terminates.
WCHAR* CopyWideBounded(WCHAR* destination, const WCHAR* source, LONG capacity);
// The value of the leading decimal digits (no sign), wrapping modulo 2^32.
LONG WideToInt(const WCHAR* text);
// Decimal text of the value with its terminator (at most 12 units).
void IntToWide(LONG value, WCHAR* destination);
// Formats through wvsprintfA (at most 255 characters); returns the characters produced.
int FormatWide(WCHAR* destination, const WCHAR* format, ...);
