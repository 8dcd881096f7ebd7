// Saving and loading the version header through a platform stream: a stream on
// global memory under Wine, the memory stream stand-in natively.
#include "persist/stream_persistence.h"

#include <climits>
#include <string>

#include "test_persistence.h"
#include "test_stream.h"

namespace {

// The header's 24 bytes for each value: "%011d " as UTF-16 units.
const struct {
  // The width of 11 includes the sign, so -5 has ten digits after the minus, and INT_MIN fills the
  // field exactly. The space makes 12 units, hence 24 bytes.
  LONG value;
  char text[13];
} kHeaders[] = {
    {0, "00000000000 "},       {5, "00000000005 "},       {-5, "-0000000005 "},
    {INT_MIN, "-2147483648 "}, {INT_MAX, "02147483647 "},
};

TEST_F(StreamPersistenceTest, NewObjectIsCleanWithVersionZero) {
  EXPECT_EQ(object.IsDirty(), S_FALSE);
  EXPECT_EQ(object.FileVersion(), 0);
  CLSID id;
  EXPECT_EQ(object.GetClassID(&id), S_OK);
  EXPECT_TRUE(IsEqualGUID(id, CLSID_TestPersistence));
}

TEST_F(StreamPersistenceTest, SaveWritesTheExactHeader) {
  for (const auto& h : kHeaders) {
    // A new stream for each value, so the bytes and the position belong to one header alone.
    TestStream stream;
    object.version = h.value;
    EXPECT_EQ(object.Save(stream.Get(), TRUE), S_OK) << h.text;
    EXPECT_EQ(stream.Bytes(), Utf16Bytes(h.text)) << h.text;
    EXPECT_EQ(stream.Position(), 24u) << h.text;
  }
}

// Spells the bytes out by hand, low byte first, so that the encoding is checked without the
// Utf16Bytes helper. Passing FALSE for the clear-dirty argument must not alter what is written.
TEST_F(StreamPersistenceTest, VersionZeroIsElevenZeroDigitsAndASpace) {
  TestStream stream;
  ASSERT_EQ(object.Save(stream.Get(), FALSE), S_OK);
  std::vector<BYTE> expected;
  for (int i = 0; i < 11; ++i) expected.insert(expected.end(), {0x30, 0x00});
  expected.insert(expected.end(), {0x20, 0x00});
  EXPECT_EQ(stream.Bytes(), expected);
}

TEST_F(StreamPersistenceTest, SaveThenLoadConsumesTheWholeHeader) {
  for (const auto& h : kHeaders) {
    TestStream stream;
    object.version = h.value;
    // Save writes the object's current version, while Load stores the one it read as the file
    // version. 77 is none of the table's values, so a Load that stores nothing is noticed.
    object.SetFileVersion(77);
    ASSERT_EQ(object.Save(stream.Get(), TRUE), S_OK) << h.text;
    stream.Rewind();
    EXPECT_EQ(object.Load(stream.Get()), S_OK) << h.text;
    EXPECT_EQ(object.FileVersion(), h.value) << h.text;
    EXPECT_EQ(stream.Position(), 24u) << h.text;
  }
}

// The payload follows the header as raw bytes with nothing in between: 24 + 4 = 28 bytes here. On
// loading, it must start right after the terminating space.
TEST_F(StreamPersistenceTest, PayloadFollowsTheHeader) {
  object.version = 3;
  object.payload = {0xDE, 0xAD, 0xBE, 0xEF};
  TestStream stream;
  ASSERT_EQ(object.Save(stream.Get(), TRUE), S_OK);
  std::vector<BYTE> expected = Utf16Bytes("00000000003 ");
  expected.insert(expected.end(), object.payload.begin(), object.payload.end());
  EXPECT_EQ(stream.Bytes(), expected);

  stream.Rewind();
  ASSERT_EQ(object.Load(stream.Get()), S_OK);
  EXPECT_EQ(object.payloadRead, object.payload);
  EXPECT_EQ(object.payloadReads, 1);
}

// The stream's 9 is newer than the object's own 3 and is still accepted, as Load only records the
// number. The text also shows that the padding to 11 columns is not needed for reading.
TEST_F(StreamPersistenceTest, LoadAcceptsAnyVersion) {
  object.version = 3;
  TestStream stream(Utf16Bytes("9 "));
  EXPECT_EQ(object.Load(stream.Get()), S_OK);
  EXPECT_EQ(object.FileVersion(), 9);
}

TEST_F(StreamPersistenceTest, LoadOfHeaderTexts) {
  const struct {
    const char* name;
    std::vector<BYTE> bytes;
    HRESULT result;
    LONG version;
    // Includes the unit that ended the reading, be it the terminator or the offending character:
    // "12 99 " takes 3 units, 6 bytes, and "1-2 " stops at the minus after 4. Values too large for
    // 32 bits wrap, so 4294967297 = 2^32 + 1 gives 1.
    ULONGLONG consumed;  // bytes read by the header
  } cases[] = {
      {"digits and space", Utf16Bytes("12 99 "), S_OK, 12, 6},
      {"ended by tab", Utf16Bytes("12\t99 "), S_OK, 12, 6},
      {"ended by line feed", Utf16Bytes("12\n99 "), S_OK, 12, 6},
      {"ended by carriage return", Utf16Bytes("12\r99 "), S_OK, 12, 6},
      {"ended by NUL",
       Utf16Bytes("12\0"
                  "99 "),
       S_OK, 12, 6},
      {"negative", Utf16Bytes("-0000000005 "), S_OK, -5, 24},
      {"smallest value", Utf16Bytes("-2147483648 "), S_OK, INT_MIN, 24},
      {"2^31 wraps to the smallest value", Utf16Bytes("2147483648 "), S_OK, INT_MIN, 22},
      {"2^32 + 1 wraps to 1", Utf16Bytes("4294967297 "), S_OK, 1, 22},
      {"-(2^32 + 1) wraps to -1", Utf16Bytes("-4294967297 "), S_OK, -1, 24},
      {"many digits", Utf16Bytes("000000000000000000000042 "), S_OK, 42, 50},
      // No digits are required.
      {"leading space is the terminator", Utf16Bytes(" 7 "), S_OK, 0, 2},
      {"minus and space", Utf16Bytes("- "), S_OK, 0, 4},
      // Malformed text.
      {"plus sign", Utf16Bytes("+5 "), VFW_E_INVALID_FILE_FORMAT, 0, 2},
      {"two minus signs", Utf16Bytes("--5 "), VFW_E_INVALID_FILE_FORMAT, 0, 4},
      {"letter after digits", Utf16Bytes("12x"), VFW_E_INVALID_FILE_FORMAT, 0, 6},
      {"minus after digits", Utf16Bytes("1-2 "), VFW_E_INVALID_FILE_FORMAT, 0, 4},
      {"a digit's low byte with a high byte",
       {0x31, 0x01, 0x20, 0x00},
       VFW_E_INVALID_FILE_FORMAT,
       0,
       2},
      // The stream ends before the terminating unit: the header is incomplete.
      {"empty stream", {}, VFW_E_INVALID_FILE_FORMAT, 0, 0},
      {"digits without terminator", Utf16Bytes("12"), VFW_E_INVALID_FILE_FORMAT, 0, 4},
      {"minus alone", Utf16Bytes("-"), VFW_E_INVALID_FILE_FORMAT, 0, 2},
      // The last unit has one byte: neither it nor the unit before is used again.
      {"half a space after digits",
       {0x31, 0x00, 0x32, 0x00, 0x20},
       VFW_E_INVALID_FILE_FORMAT,
       0,
       5},
      {"half a digit after digits", {0x31, 0x00, 0x32}, VFW_E_INVALID_FILE_FORMAT, 0, 3},
  };
  for (const auto& c : cases) {
    TestStream stream(c.bytes);
    // Failing cases expect 0, so this also proves that a malformed header resets the version
    // instead of leaving the old one.
    object.SetFileVersion(77);
    object.payloadReads = 0;
    EXPECT_EQ(object.Load(stream.Get()), c.result) << c.name;
    EXPECT_EQ(object.FileVersion(), c.version) << c.name;
    EXPECT_EQ(stream.Position(), c.consumed) << c.name;
    // The payload is read only after a good header.
    EXPECT_EQ(object.payloadReads, SUCCEEDED(c.result) ? 1 : 0) << c.name;
    // Loading leaves the flag as it was, in failure as in success.
    EXPECT_EQ(object.IsDirty(), S_FALSE) << c.name;
  }
}

// Calls the static reader without an object. The number is the return value and the outcome goes
// through the pointer, which starts as E_FAIL to show that it is written.
TEST_F(StreamPersistenceTest, ReadVersionTextReportsTheLastRead) {
  TestStream stream(Utf16Bytes("-12 "));
  HRESULT hr = E_FAIL;
  EXPECT_EQ(StreamPersistence::ReadVersionText(stream.Get(), &hr), -12);
  EXPECT_EQ(hr, S_OK);
}

// Only a Save asked to clear the flag clears it. A Save with FALSE and a Load both leave a dirty
// object dirty.
TEST_F(StreamPersistenceTest, DirtyFlag) {
  TestStream stream;
  EXPECT_EQ(object.Save(stream.Get(), FALSE), S_OK);
  EXPECT_EQ(object.IsDirty(), S_FALSE);
  EXPECT_EQ(object.Save(stream.Get(), TRUE), S_OK);
  EXPECT_EQ(object.IsDirty(), S_FALSE);

  object.SetDirty(TRUE);
  EXPECT_EQ(object.IsDirty(), S_OK);
  EXPECT_EQ(object.Save(stream.Get(), FALSE), S_OK);
  EXPECT_EQ(object.IsDirty(), S_OK);
  // Several headers stand in the stream by now; Load reads just the first.
  stream.Rewind();
  EXPECT_EQ(object.Load(stream.Get()), S_OK);
  EXPECT_EQ(object.IsDirty(), S_OK);
  EXPECT_EQ(object.Save(stream.Get(), TRUE), S_OK);
  EXPECT_EQ(object.IsDirty(), S_FALSE);
}

// The flag may be cleared only once the payload is written too, or a failed save would leave the
// object looking saved.
TEST_F(StreamPersistenceTest, FailedPayloadWriteIsReturnedAndKeepsTheFlag) {
  object.SetDirty(TRUE);
  object.writePayloadResult = E_ACCESSDENIED;
  TestStream stream;
  EXPECT_EQ(object.Save(stream.Get(), TRUE), E_ACCESSDENIED);
  EXPECT_EQ(object.IsDirty(), S_OK);
  EXPECT_EQ(stream.Bytes().size(), 24u);  // the header went out first
}

// S_FALSE is a success code, so it must reach the caller unchanged and still let the flag be
// cleared.
TEST_F(StreamPersistenceTest, SaveReturnsThePayloadResult) {
  object.writePayloadResult = S_FALSE;
  object.SetDirty(TRUE);
  TestStream stream;
  EXPECT_EQ(object.Save(stream.Get(), TRUE), S_FALSE);
  EXPECT_EQ(object.IsDirty(), S_FALSE);
}

// The version is stored before the payload is read, so 42 stays although Load fails. This differs
// from a bad header, which leaves 0.
TEST_F(StreamPersistenceTest, FailedPayloadReadIsReturnedAndKeepsTheVersion) {
  object.readPayloadResult = E_UNEXPECTED;
  TestStream stream(Utf16Bytes("00000000042 "));
  EXPECT_EQ(object.Load(stream.Get()), E_UNEXPECTED);
  EXPECT_EQ(object.FileVersion(), 42);
}

// The header always counts 24 bytes, so a payload of 1000 gives 1024.
TEST_F(StreamPersistenceTest, SizeMaxIsPayloadPlusHeader) {
  const struct {
    LONG payload;
    DWORD expected;
  } cases[] = {
      {0, 24},
      {32, 56},  // the filter's own payload bound
      {1000, 1024},
  };
  for (const auto& c : cases) {
    object.payloadSizeMax = c.payload;
    ULARGE_INTEGER size;
    // Starts with all bits set, so that a high half left unwritten would show.
    size.QuadPart = ~0ull;
    EXPECT_EQ(object.GetSizeMax(&size), S_OK) << c.payload;
    EXPECT_EQ(size.u.LowPart, c.expected) << c.payload;
    EXPECT_EQ(size.u.HighPart, 0u) << c.payload;
  }
}

// Null is turned down before anything changes: the version stays 77 instead of being reset as by a
// bad header, the flag stays set and the payload is not touched.
TEST_F(StreamPersistenceTest, NullPointers) {
  object.SetFileVersion(77);
  object.SetDirty(TRUE);
  EXPECT_EQ(object.Load(nullptr), E_POINTER);
  EXPECT_EQ(object.Save(nullptr, TRUE), E_POINTER);
  EXPECT_EQ(object.GetSizeMax(nullptr), E_POINTER);
  EXPECT_EQ(object.FileVersion(), 77);
  EXPECT_EQ(object.IsDirty(), S_OK);
  EXPECT_EQ(object.payloadWrites + object.payloadReads, 0);

  HRESULT hr = S_OK;
  // The return value 0 is also a valid version, so the result code alone tells the failure.
  EXPECT_EQ(StreamPersistence::ReadVersionText(nullptr, &hr), 0);
  EXPECT_EQ(hr, E_POINTER);
  EXPECT_EQ(StreamPersistence::WriteVersionText(nullptr, 0), E_POINTER);
}

// Goes through the interface a host would use, rather than the class itself. QueryInterface adds a
// reference, which the Release at the end gives back.
TEST_F(StreamPersistenceTest, ReachedThroughIPersistStream) {
  IPersistStream* persist = nullptr;
  ASSERT_EQ(object.QueryInterface(IID_IPersistStream, reinterpret_cast<void**>(&persist)), S_OK);
  TestStream stream;
  EXPECT_EQ(persist->Save(stream.Get(), TRUE), S_OK);
  stream.Rewind();
  EXPECT_EQ(persist->Load(stream.Get()), S_OK);
  EXPECT_EQ(persist->IsDirty(), S_FALSE);
  persist->Release();
}

}  // namespace
