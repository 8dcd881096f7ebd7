#include "base/wide_text.h"

namespace {

// The formatter's own output limit, terminator included: it never writes more,
// so formatting into a buffer of this size cannot overrun whatever the arguments.
constexpr int kFormatterLimit = 1024;
// Formatted text is kept to 255 characters plus its terminator.
constexpr int kTextBytes = 256;

}  // namespace

LONG WideLength(const WCHAR* text) {
  LONG length = 0;
  while (text[length] != 0) ++length;
  return length;
}

WCHAR* CopyWide(WCHAR* destination, const WCHAR* source) {
  WCHAR* out = destination;
  while ((*out++ = *source++) != 0) {
  }
  return destination;
}

WCHAR* CopyWideBounded(WCHAR* destination, const WCHAR* source, LONG capacity) {
  if (capacity <= 0) return destination;
  LONG i = 0;
  for (; i < capacity - 1; ++i) {
    destination[i] = source[i];
    if (source[i] == 0) return destination;
  }
  destination[i] = 0;
  return destination;
}

LONG WideToInt(const WCHAR* text) {
  // Unsigned arithmetic wraps modulo 2^32 by definition.
  ULONG value = 0;
  for (; *text >= '0' && *text <= '9'; ++text)
    value = value * 10u + static_cast<ULONG>(*text - '0');
  // Two's complement on every compiler this builds with.
  return static_cast<LONG>(value);
}

LONG IntToWide(LONG value, WCHAR* destination, LONG capacity) {
  if (capacity <= 0) return 0;
  char text[16];
  const int length = wsprintfA(text, "%d", static_cast<int>(value));
  if (length < 0 || length >= capacity) {
    destination[0] = 0;
    return 0;
  }
  // Digits and the sign are ASCII in every code page.
  for (int i = 0; i <= length; ++i) destination[i] = static_cast<WCHAR>(text[i]);
  return length;
}

int FormatWide(WCHAR* destination, LONG capacity, const WCHAR* format, ...) {
  if (capacity <= 0) return 0;
  // A format longer than 255 characters does not convert: nothing is formatted.
  char ansiFormat[kTextBytes];
  if (WideCharToMultiByte(GetACP(), 0, format, -1, ansiFormat, kTextBytes, nullptr, nullptr) == 0) {
    destination[0] = 0;
    return 0;
  }

  char text[kFormatterLimit];
  va_list args;
  va_start(args, format);
  int length = wvsprintfA(text, ansiFormat, args);
  va_end(args);
  // A longer result is cut to its first 255 characters, or to what the
  // destination holds.
  if (length < 0) length = 0;
  if (length > kTextBytes - 1) length = kTextBytes - 1;
  if (length > capacity - 1) length = static_cast<int>(capacity - 1);
  text[length] = '\0';

  MultiByteToWideChar(CP_ACP, 0, text, -1, destination, length + 1);
  return length;
}
