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
// The longest decimal text of a LONG ("-2147483648"), terminator included.
constexpr LONG kDecimalTextUnits = 12;
// Decimal text of the value with its terminator (at most 12 units) into a buffer
// of capacity units; returns the units before the terminator. Text that does not
// fit is not cut: 0 is returned and, for any capacity of at least 1, the buffer
// holds empty text.
LONG IntToWide(LONG value, WCHAR* destination, LONG capacity);
// Formats through wvsprintfA (at most 255 characters) into a buffer of capacity
// units, cutting the result to capacity - 1 characters and terminating it when
// capacity is at least 1; returns the characters written before the terminator.
int FormatWide(WCHAR* destination, LONG capacity, const WCHAR* format, ...);
