/*
 * Checks the platform's ANSI text calls in two groups: conversion between code page 1252 and
 * UTF-16, and printf-style formatting. The conversion tests go from single bytes to whole strings,
 * then to lengths, buffer sizes and error codes. The formatting tests run a table of cases through
 * a variadic helper and compare both the text and the returned length. The last-error value
 * outlives each call, so it is set to 0 before every call whose error is checked.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "platform.h"

namespace {

TEST(CodePageTest, AnsiCodePageIs1252AndEveryByteRoundTrips) {
  EXPECT_EQ(GetACP(), 1252u);
  for (int value = 1; value < 256; ++value) {
    const char byte = static_cast<char>(value);
    WCHAR wide = 0;
    ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, &byte, 1, &wide, 1), 1) << value;
    char back = 0;
    // Starts as TRUE so that the check below shows the call wrote FALSE; starting at FALSE it
    // would pass even if the call left it alone.
    BOOL usedDefault = TRUE;
    ASSERT_EQ(WideCharToMultiByte(1252, 0, &wide, 1, &back, 1, nullptr, &usedDefault), 1) << value;
    EXPECT_EQ(back, byte) << "byte " << value;
    EXPECT_FALSE(usedDefault) << "byte " << value;
  }
}

TEST(CodePageTest, HighBytesMapAsWindowsMapsThem) {
  const struct {
    const char* row;
    unsigned char byte;
    WCHAR wide;
  } cases[] = {
      {"euro sign", 0x80, 0x20AC},
      {"left double quote", 0x93, 0x201C},
      {"y with diaeresis", 0x9F, 0x0178},
      // Undefined bytes keep their value as C1 controls.
      {"undefined 0x81", 0x81, 0x0081},
      {"undefined 0x9D", 0x9D, 0x009D},
      {"no-break space", 0xA0, 0x00A0},
      {"y acute", 0xFD, 0x00FD},
  };
  for (const auto& c : cases) {
    const char text = static_cast<char>(c.byte);
    WCHAR wide = 0;
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, &text, 1, &wide, 1), 1) << c.row;
    EXPECT_EQ(wide, c.wide) << c.row;
  }
}

TEST(CodePageTest, UnmappableUnitsBecomeTheDefaultCharacter) {
  // 0x0080 has no byte here because code page 1252 gives byte 0x80 to the euro sign, and 0x4E2D
  // lies outside the page. Each becomes one default character, so four units and the terminator
  // give 5.
  const WCHAR wide[] = {u'a', 0x0080, 0x4E2D, u'b', 0};
  char text[8];
  BOOL usedDefault = FALSE;
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, wide, -1, text, sizeof text, nullptr, &usedDefault), 5);
  EXPECT_STREQ(text, "a??b");
  EXPECT_TRUE(usedDefault);
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, wide, -1, text, sizeof text, "*", nullptr), 5);
  EXPECT_STREQ(text, "a**b");
}

// Lengths and sizes follow Windows: -1 counts the terminator, a size of 0 asks for
// the size needed, and too small a buffer fails.
TEST(CodePageTest, LengthsAndBufferSizes) {
  WCHAR wide[8];
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, nullptr, 0), 4);
  // An explicit length converts just those 2 characters and adds no terminator, so the next line's
  // -1 call has to run before wide is read as a string.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", 2, wide, 8), 2);
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, wide, 8), 4);
  EXPECT_EQ(std::u16string(wide), u"abc");
  SetLastError(0);
  // "abc" and its terminator need 4 units, so 3 is one short.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, wide, 3), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

  char text[8];
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"\u20ACx", -1, nullptr, 0, nullptr, nullptr), 3);
  // The euro sign takes one byte, so with x and the terminator 3 is an exact fit, and the 2 passed
  // below is one short.
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"\u20ACx", -1, text, 3, nullptr, nullptr), 3);
  EXPECT_STREQ(text, "\x80x");
  SetLastError(0);
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"\u20ACx", -1, text, 2, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

  // Code pages other than the ANSI one are not offered.
  SetLastError(0);
  EXPECT_EQ(MultiByteToWideChar(65001, 0, "abc", -1, wide, 8), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// wsprintfA over a format with one argument of each kind.
struct FormatCase {
  const char* row;
  std::string text;
  int length;
};

// The arguments must match the format, as in any variadic call. The text is copied into the
// returned record, so it outlives the local buffer.
FormatCase Format(const char* row, const char* format, ...) {
  char out[1024];
  va_list args;
  va_start(args, format);
  int length = wvsprintfA(out, format, args);
  va_end(args);
  return {row, out, length};
}

TEST(AnsiFormatTest, FormsTheSystemUses) {
  // Every Format call runs while the table is built, before the first comparison. For %hd, 65535
  // keeps its low 16 bits, all ones, which read as -1. For %6.2s, the precision first cuts "text"
  // to "te", then the width adds four spaces in front.
  const struct {
    FormatCase got;
    const char* expected;
  } cases[] = {
      {Format("plain %d", "%d", -42), "-42"},
      {Format("%i", "%i", 7), "7"},
      {Format("INT_MIN", "%d", INT_MIN), "-2147483648"},
      // The persisted version field: zeros after the sign up to 11 characters.
      {Format("%011d negative", "%011d", -5), "-0000000005"},
      {Format("%011d positive", "%011d ", 12), "00000000012 "},
      {Format("%011d INT_MIN", "%011d", INT_MIN), "-2147483648"},
      {Format("%u", "%u", 4294967295u), "4294967295"},
      {Format("%x", "%x", 0xBEEFu), "beef"},
      {Format("%08X", "%08X", 0xBEEFu), "0000BEEF"},
      {Format("%#x", "%#x", 255u), "0xff"},
      {Format("width", "[%5d]", 42), "[   42]"},
      {Format("left", "[%-5d]", 42), "[42   ]"},
      {Format("%hd", "%hd", 65535), "-1"},
      {Format("%c", "%c", 'Q'), "Q"},
      {Format("%s", "<%s>", "text"), "<text>"},
      {Format("%s precision and width", "[%6.2s]", "text"), "[    te]"},
      {Format("%-6s", "[%-6s]", "ab"), "[ab    ]"},
      {Format("null %s", "%s", static_cast<const char*>(nullptr)), "(null)"},
      // Wide text is converted through code page 1252.
      {Format("%ls", "%ls", u"{0724F708-270F}"), "{0724F708-270F}"},
      {Format("%ls high", "%ls", u"\u20AC\u00E9\u4E2D"), "\x80\xE9?"},
      {Format("%S", "%S", u"wide"), "wide"},
      {Format("%lc", "%lc", static_cast<int>(u'\u20AC')), "\x80"},
      {Format("%%", "100%%", 0), "100%"},
      {Format("CLSID path", "CLSID\\%ls", u"{ABC}"), "CLSID\\{ABC}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.got.text, c.expected) << c.got.row;
    EXPECT_EQ(c.got.length, static_cast<int>(std::strlen(c.expected))) << c.got.row;
  }
}

TEST(AnsiFormatTest, OutputStopsAt1023CharactersAndATerminator) {
  std::string longText(2000, 'a');
  char out[1100];
  // The fill makes an overrun visible: index 1023 must hold the terminator and index 1024 must
  // still hold the x.
  std::memset(out, 'x', sizeof out);
  EXPECT_EQ(wsprintfA(out, "%s", longText.c_str()), 1023);
  EXPECT_EQ(out[1023], '\0');
  EXPECT_EQ(out[1024], 'x');
  EXPECT_EQ(wsprintfA(out, "%d|%s", 5, "x"), 3);
  EXPECT_STREQ(out, "5|x");
}

}  // namespace
