// The wide text helpers. The same tables run natively, against the platform
// stand-ins, and under Wine, against the real formatter and converters: the two
// must agree.
#include "base/wide_text.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "base/unknown_base.h"

namespace {

using Wide = std::basic_string<WCHAR>;

// Written into buffers first, to show which units a routine left alone.
constexpr WCHAR kUntouched = 0xBEEF;

Wide Repeat(WCHAR unit, size_t count) { return Wide(count, unit); }

// Readable failure messages: units outside printable ASCII as \x{...}.
std::string Show(const Wide& text) {
  std::string out;
  for (WCHAR unit : text) {
    if (unit >= 0x20 && unit < 0x7F) {
      out += static_cast<char>(unit);
    } else {
      // Even eight hex digits give 12 characters and a terminator, so 16 is enough for wsprintfA,
      // which is given no buffer size.
      char hex[16];
      wsprintfA(hex, "\\x{%X}", static_cast<unsigned>(unit));
      out += hex;
    }
  }
  return out;
}

class WideTextTest : public testing::Test {};

TEST_F(WideTextTest, WideLength) {
  const struct {
    const WCHAR* text;
    LONG expected;
  } cases[] = {
      {WS_TEXT(""), 0},
      {WS_TEXT("a"), 1},
      {WS_TEXT("Wav Source Stream"), 17},
  };
  // The expected lengths leave out the terminator, so an empty text gives 0.
  for (const auto& c : cases) EXPECT_EQ(WideLength(c.text), c.expected) << Show(c.text);
}

TEST_F(WideTextTest, CopyWideCopiesTheTerminatorAndNothingAfterIt) {
  std::vector<WCHAR> buffer(8, kUntouched);
  EXPECT_EQ(CopyWide(buffer.data(), WS_TEXT("pin")), buffer.data());
  EXPECT_EQ(Wide(buffer.data()), WS_TEXT("pin"));
  // The text takes units 0 to 2 and the terminator unit 3, so unit 4 is the first that must stay
  // as it was.
  EXPECT_EQ(buffer[4], kUntouched);

  std::vector<WCHAR> empty(2, kUntouched);
  CopyWide(empty.data(), WS_TEXT(""));
  EXPECT_EQ(empty[0], 0);
  EXPECT_EQ(empty[1], kUntouched);
}

TEST_F(WideTextTest, CopyWideBounded) {
  // The terminator is added to the expected text as Wide(1, 0), because a string built from a
  // literal stops before its zero. Where nothing may be written the expected text is empty, and
  // the check for an untouched unit falls on the first one.
  const struct {
    const char* name;
    Wide source;
    LONG capacity;
    Wide written;  // the units written, terminator included; the rest stay untouched
  } cases[] = {
      {"capacity 0 writes nothing", WS_TEXT("abc"), 0, WS_TEXT("")},
      {"negative capacity writes nothing", WS_TEXT("abc"), -1, WS_TEXT("")},
      {"capacity 1 writes the terminator only", WS_TEXT("abc"), 1, Wide(1, 0)},
      {"empty source", WS_TEXT(""), 5, Wide(1, 0)},
      {"source with room to spare", WS_TEXT("abcde"), 128, Wide(WS_TEXT("abcde")) + Wide(1, 0)},
      {"source exactly fills", WS_TEXT("abc"), 4, Wide(WS_TEXT("abc")) + Wide(1, 0)},
      {"source one too long is cut", WS_TEXT("abcd"), 4, Wide(WS_TEXT("abc")) + Wide(1, 0)},
      {"200 units into 128 keeps 127", Repeat('n', 200), 128, Repeat('n', 127) + Wide(1, 0)},
  };
  for (const auto& c : cases) {
    // Longer than the longest source, 200 units and a terminator, so a copy that ignored its
    // capacity would still land inside the buffer and fail the checks below.
    std::vector<WCHAR> buffer(260, kUntouched);
    EXPECT_EQ(CopyWideBounded(buffer.data(), c.source.c_str(), c.capacity), buffer.data())
        << c.name;
    // Built with an explicit size, so the comparison includes the terminator. For 200 units into
    // 128 it covers units 0 to 127, and unit 128 must be untouched.
    EXPECT_EQ(Wide(buffer.data(), c.written.size()), c.written) << c.name;
    EXPECT_EQ(buffer[c.written.size()], kUntouched) << c.name;
  }
}

TEST_F(WideTextTest, WideToInt) {
  // Reading stops at the first unit that is no digit and keeps what it has, without reporting an
  // error: "4x2" gives 4. A text that starts with a sign or a blank therefore gives 0, just as an
  // empty one does, and a caller cannot tell these from a real 0.
  const struct {
    const WCHAR* text;
    LONG expected;
  } cases[] = {
      {WS_TEXT("3"), 3},
      {WS_TEXT("007"), 7},
      {WS_TEXT(""), 0},
      {WS_TEXT("-1"), 0},  // no sign
      {WS_TEXT("+1"), 0},
      {WS_TEXT(" 1"), 0},  // no leading blanks
      {WS_TEXT("4x2"), 4},
      {WS_TEXT("12 34"), 12},
      {WS_TEXT("2147483647"), INT_MAX},
      {WS_TEXT("2147483648"), INT_MIN},          // wraps modulo 2^32
      {WS_TEXT("4294967297"), 1},                // 2^32 + 1
      {WS_TEXT("99999999999"), 1215752191},      // 99999999999 - 23 * 2^32
      {WS_TEXT("00000000000000000000042"), 42},  // any number of digits
  };
  for (const auto& c : cases) EXPECT_EQ(WideToInt(c.text), c.expected) << Show(c.text);
}

TEST_F(WideTextTest, IntToWide) {
  // A number is written whole or not at all: 999 into 3 units gives an empty text, not "99", which
  // would read as another number. The rows for INT_MIN pin kDecimalTextUnits to exactly 12, eleven
  // characters and the terminator, since one unit less must fail.
  const struct {
    LONG value;
    LONG capacity;
    const WCHAR* expected;  // empty: did not fit
  } cases[] = {
      {0, kDecimalTextUnits, WS_TEXT("0")},
      {1, kDecimalTextUnits, WS_TEXT("1")},
      {-5, kDecimalTextUnits, WS_TEXT("-5")},
      {999, kDecimalTextUnits, WS_TEXT("999")},
      {INT_MAX, kDecimalTextUnits, WS_TEXT("2147483647")},
      {INT_MIN, kDecimalTextUnits, WS_TEXT("-2147483648")},  // the longest text fills it
      {999, 4, WS_TEXT("999")},                              // text and terminator exactly
      {999, 3, WS_TEXT("")},                                 // no room for the terminator
      {INT_MIN, kDecimalTextUnits - 1, WS_TEXT("")},
      {7, 1, WS_TEXT("")},  // room for the terminator only
  };
  for (const auto& c : cases) {
    std::vector<WCHAR> buffer(40, kUntouched);
    const LONG length = IntToWide(c.value, buffer.data(), c.capacity);
    // A number that does not fit still leaves a terminator in unit 0. The text is then empty, the
    // length is 0, and the untouched unit checked below is unit 1.
    const Wide text(buffer.data());
    const std::string row = std::to_string(c.value) + " into " + std::to_string(c.capacity);
    EXPECT_EQ(text, c.expected) << row;
    EXPECT_EQ(length, static_cast<LONG>(text.size())) << row;
    // The text and its terminator, nothing after them.
    EXPECT_EQ(buffer[text.size() + 1], kUntouched) << row;
  }
}

// Without room for a terminator neither routine writes anything.
TEST_F(WideTextTest, NoCapacityWritesNothing) {
  for (LONG capacity : {0, -1}) {
    // One unit is enough as a destination, because even a lone terminator would overwrite it.
    WCHAR unit = kUntouched;
    EXPECT_EQ(IntToWide(5, &unit, capacity), 0) << capacity;
    EXPECT_EQ(FormatWide(&unit, capacity, WS_TEXT("%d"), 5), 0) << capacity;
    EXPECT_EQ(unit, kUntouched) << capacity;
  }
}

// One call of FormatWide with its arguments, into the destination.
using FormatCall = int (*)(WCHAR* destination);

TEST_F(WideTextTest, FormatWide) {
  // Room for any result: the formatter gives at most 255 characters.
  constexpr LONG kRoom = 300;
  // These are static so that the lambdas in the table can use them without a capture; a lambda
  // with a capture would not convert to FormatCall.
  static const std::string kLong300(300, 'x');
  static const std::string kLong2000(2000, 'y');
  static const Wide kFormat300 = Repeat('f', 300);
  const struct {
    const char* name;
    // A plain function pointer lets each row make its own call, with its own number and types of
    // variadic arguments.
    FormatCall call;
    // A result is cut to 255 characters or to the capacity less the terminator, whichever is
    // smaller. The 12 characters of "00000000001 " fit into 13 units, lose their last blank in 12,
    // and 300 characters into 100 units keep 99. A format that is too long is not cut but gives
    // nothing: of kFormat300, the last 255 units (300 - 45) are the longest that still works.
    Wide expected;
  } cases[] = {
      {"header of 1", [](WCHAR* d) { return FormatWide(d, kRoom, WS_TEXT("%011d "), 1); },
       WS_TEXT("00000000001 ")},
      {"header of -1", [](WCHAR* d) { return FormatWide(d, kRoom, WS_TEXT("%011d "), -1); },
       WS_TEXT("-0000000001 ")},
      {"header of 0", [](WCHAR* d) { return FormatWide(d, kRoom, WS_TEXT("%011d "), 0); },
       WS_TEXT("00000000000 ")},
      {"header of the largest value",
       [](WCHAR* d) { return FormatWide(d, kRoom, WS_TEXT("%011d "), INT_MAX); },
       WS_TEXT("02147483647 ")},
      {"header of the smallest value",
       [](WCHAR* d) { return FormatWide(d, kRoom, WS_TEXT("%011d "), INT_MIN); },
       WS_TEXT("-2147483648 ")},
      {"plain text", [](WCHAR* d) { return FormatWide(d, kRoom, WS_TEXT("Wav Source")); },
       WS_TEXT("Wav Source")},
      {"empty format", [](WCHAR* d) { return FormatWide(d, kRoom, WS_TEXT("")); }, WS_TEXT("")},
      {"width and left alignment",
       [](WCHAR* d) { return FormatWide(d, kRoom, WS_TEXT("[%5d|%-5d]"), 42, 42); },
       WS_TEXT("[   42|42   ]")},
      {"unsigned and hex",
       [](WCHAR* d) { return FormatWide(d, kRoom, WS_TEXT("%u %x %X %#x"), -1, 255, 255, 16); },
       WS_TEXT("4294967295 ff FF 0x10")},
      {"ANSI and wide strings",
       [](WCHAR* d) { return FormatWide(d, kRoom, WS_TEXT("%s/%ls"), "ansi", WS_TEXT("wide")); },
       WS_TEXT("ansi/wide")},
      {"character and percent", [](WCHAR* d) { return FormatWide(d, kRoom, WS_TEXT("%c%%"), 'A'); },
       WS_TEXT("A%")},
      // Code page 1252 round trip: e acute is 0xE9, the euro sign 0x80.
      {"characters beyond ASCII",
       [](WCHAR* d) { return FormatWide(d, kRoom, WS_TEXT("\u00e9\u20ac%d"), 7); },
       WS_TEXT("\u00e9\u20ac7")},
      {"a 300-character result is cut to 255",
       [](WCHAR* d) { return FormatWide(d, kRoom, WS_TEXT("%s"), kLong300.c_str()); },
       Repeat('x', 255)},
      {"a result beyond the formatter's own limit is cut to 255",
       [](WCHAR* d) { return FormatWide(d, kRoom, WS_TEXT("%s!"), kLong2000.c_str()); },
       Repeat('y', 255)},
      {"a format beyond 255 characters gives nothing",
       [](WCHAR* d) { return FormatWide(d, kRoom, kFormat300.c_str()); }, WS_TEXT("")},
      {"a 255-character format is kept",
       [](WCHAR* d) { return FormatWide(d, kRoom, kFormat300.c_str() + 45); }, Repeat('f', 255)},
      {"a result that exactly fills the capacity",
       [](WCHAR* d) { return FormatWide(d, 13, WS_TEXT("%011d "), 1); }, WS_TEXT("00000000001 ")},
      {"a result one longer than the capacity holds is cut",
       [](WCHAR* d) { return FormatWide(d, 12, WS_TEXT("%011d "), 1); }, WS_TEXT("00000000001")},
      {"a result cut to a capacity below 256",
       [](WCHAR* d) { return FormatWide(d, 100, WS_TEXT("%s"), kLong300.c_str()); },
       Repeat('x', 99)},
      {"capacity 1 holds the terminator only",
       [](WCHAR* d) { return FormatWide(d, 1, WS_TEXT("Wav Source")); }, WS_TEXT("")},
  };
  for (const auto& c : cases) {
    // Has the same size as kRoom. The longest result takes units 0 to 254 and its terminator unit
    // 255, which leaves unit 256 to show a write too far.
    std::vector<WCHAR> buffer(300, kUntouched);
    // The returned length is that of the text actually stored, without the terminator, also when
    // the result was cut.
    EXPECT_EQ(c.call(buffer.data()), static_cast<int>(c.expected.size())) << c.name;
    // Both sides go through Show, so a mismatch in units beyond ASCII prints as hex codes.
    EXPECT_EQ(Show(Wide(buffer.data())), Show(c.expected)) << c.name;
    EXPECT_EQ(buffer[c.expected.size() + 1], kUntouched) << c.name;
  }
}

}  // namespace
