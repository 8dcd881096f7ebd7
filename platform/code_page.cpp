// Stands in for the Win32 code-page services: GetACP reports Windows-1252, and
// MultiByteToWideChar / WideCharToMultiByte convert through its table (for CP_ACP
// and 1252 only) with the Windows conventions for lengths, sizes and failures.
#include "platform/code_page_1252.h"

namespace {

// 0x80-0x9F; the five bytes the code page leaves undefined map to the C1 control
// of the same value, as Windows maps them.
const WCHAR kHighControls[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 0x80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 0x88
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 0x90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 0x98
};

bool KnownCodePage(UINT codePage) {
  return codePage == CP_ACP || codePage == platform::kAnsiCodePage;
}

// The units of a text given with a length, where -1 means "up to and including
// the terminator"; -1 as the result for an invalid length.
template <typename Unit>
int LengthOf(const Unit* text, int length) {
  if (length != -1) return length > 0 ? length : -1;
  int units = 0;
  while (text[units] != 0) ++units;
  return units + 1;
}

int Fail(DWORD code) {
  SetLastError(code);
  return 0;
}

}  // namespace

namespace platform {

WCHAR WideFrom1252(unsigned char byte) {
  return byte >= 0x80 && byte < 0xA0 ? kHighControls[byte - 0x80] : static_cast<WCHAR>(byte);
}

bool AnsiFrom1252(WCHAR unit, char* byte) {
  if (unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF)) {
    *byte = static_cast<char>(unit);
    return true;
  }
  for (int i = 0; i < 32; ++i) {
    if (kHighControls[i] == unit) {
      *byte = static_cast<char>(0x80 + i);
      return true;
    }
  }
  return false;
}

}  // namespace platform

extern "C" UINT WINAPI GetACP() { return platform::kAnsiCodePage; }

extern "C" int WINAPI MultiByteToWideChar(UINT codePage, DWORD, LPCSTR text, int bytes, LPWSTR wide,
                                          int units) {
  if (!KnownCodePage(codePage) || text == nullptr || units < 0 || (wide == nullptr && units != 0))
    return Fail(ERROR_INVALID_PARAMETER);
  int count = LengthOf(text, bytes);
  if (count < 0) return Fail(ERROR_INVALID_PARAMETER);
  if (units == 0) return count;
  if (units < count) return Fail(ERROR_INSUFFICIENT_BUFFER);
  for (int i = 0; i < count; ++i)
    wide[i] = platform::WideFrom1252(static_cast<unsigned char>(text[i]));
  return count;
}

// Units the code page lacks become defaultChar's first byte, or '?'.
extern "C" int WINAPI WideCharToMultiByte(UINT codePage, DWORD, LPCWSTR wide, int units, LPSTR text,
                                          int bytes, LPCSTR defaultChar, BOOL* usedDefault) {
  if (!KnownCodePage(codePage) || wide == nullptr || bytes < 0 || (text == nullptr && bytes != 0))
    return Fail(ERROR_INVALID_PARAMETER);
  int count = LengthOf(wide, units);
  if (count < 0) return Fail(ERROR_INVALID_PARAMETER);
  if (bytes != 0 && bytes < count) return Fail(ERROR_INSUFFICIENT_BUFFER);
  char substitute = defaultChar != nullptr ? defaultChar[0] : '?';
  bool substituted = false;
  for (int i = 0; i < count; ++i) {
    char byte;
    if (!platform::AnsiFrom1252(wide[i], &byte)) {
      byte = substitute;
      substituted = true;
    }
    if (bytes != 0) text[i] = byte;
  }
  if (usedDefault != nullptr) *usedDefault = substituted ? TRUE : FALSE;
  return count;
}
