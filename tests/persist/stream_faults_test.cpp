// Saving and loading through a memory stream told to fail a read or write, or to
// end early.
#include <climits>

#include "persist/stream_persistence.h"
#include "platform/memory_stream.h"
#include "test_persistence.h"
#include "test_stream.h"

namespace {

// Adds a memory stream that lives as a member of the fixture. Its count must be back at 1 when a
// test ends, so a reference taken by Save or Load and not given back fails whichever test caused
// it.
class StreamFaultsTest : public StreamPersistenceTest {
 protected:
  void TearDown() override {
    EXPECT_EQ(stream.RefCount(), 1u) << "stream references do not balance";
    StreamPersistenceTest::TearDown();
  }
  platform::MemoryStream stream;
};

// The header is the first write, so its failure must end Save before the payload is asked for,
// with the dirty flag still set although clearing was requested.
TEST_F(StreamFaultsTest, FailedHeaderWriteIsReturnedAndChangesNothing) {
  object.SetDirty(TRUE);
  stream.FailWrite(1, STG_E_MEDIUMFULL);
  EXPECT_EQ(object.Save(&stream, TRUE), STG_E_MEDIUMFULL);
  EXPECT_EQ(object.IsDirty(), S_OK);
  EXPECT_EQ(object.payloadWrites, 0);
  EXPECT_TRUE(stream.Contents().empty());
}

// Having the header go out in a single call is what lets the payload test below aim its fault at
// write 2.
TEST_F(StreamFaultsTest, HeaderIsOneWrite) {
  ASSERT_EQ(object.Save(&stream, TRUE), S_OK);
  EXPECT_EQ(stream.WriteCalls(), 1);
  EXPECT_EQ(stream.Contents(), Utf16Bytes("00000000000 "));
}

TEST_F(StreamFaultsTest, FailedPayloadStreamWriteIsReturned) {
  object.payload = {1, 2, 3};
  object.SetDirty(TRUE);
  // Write 1 is the header, so this hits the three payload bytes. The stream's own error code must
  // come through.
  stream.FailWrite(2, STG_E_WRITEFAULT);
  EXPECT_EQ(object.Save(&stream, TRUE), STG_E_WRITEFAULT);
  EXPECT_EQ(object.IsDirty(), S_OK);
}

TEST_F(StreamFaultsTest, FailedReadAtEachUnitOfTheHeader) {
  // The header takes one read per unit; fail each in turn, then none.
  for (int n = 1;; ++n) {
    stream.SetContents(Utf16Bytes("-0000000005 "));
    object.SetFileVersion(77);
    object.payloadReads = 0;
    // n counts the reads of this round. The text has 12 units, so rounds 1 to 12 fail inside the
    // header and round 13 loads it whole.
    stream.FailRead(n, STG_E_READFAULT);
    const HRESULT hr = object.Load(&stream);
    if (n > 12) {
      EXPECT_EQ(hr, S_OK);
      EXPECT_EQ(object.FileVersion(), -5);
      EXPECT_EQ(object.payloadReads, 1);
      break;
    }
    EXPECT_EQ(hr, STG_E_READFAULT) << "failing read " << n;
    // Digits already read are dropped: the version becomes 0, not a partial number and not the old
    // 77.
    EXPECT_EQ(object.FileVersion(), 0) << "failing read " << n;
    EXPECT_EQ(object.payloadReads, 0) << "failing read " << n;
    // Only the reads before the failing one moved the stream. With n = 5, four units were read and
    // the position is 8.
    EXPECT_EQ(stream.Position(), static_cast<size_t>(2 * (n - 1))) << "failing read " << n;
  }
  stream.FailRead(1, S_OK);  // disarm what the last round left armed
}

// The stream ends at a byte offset, on or between unit boundaries. Whether the short read returns
// S_OK or S_FALSE, the result must be a format error, so the byte count has to be checked as well
// as the code.
TEST_F(StreamFaultsTest, EarlyEndIsAnIncompleteHeader) {
  const struct {
    const char* name;
    size_t end;
    HRESULT shortResult;  // what the read reaching the end returns
    ULONGLONG consumed;
  } cases[] = {
      {"at the start", 0, S_OK, 0},
      {"after the minus sign", 2, S_OK, 2},
      {"inside the minus sign", 1, S_OK, 1},
      {"after two digits", 6, S_OK, 6},
      {"inside a digit", 7, S_OK, 7},
      {"inside the space", 23, S_OK, 23},
      {"inside the space, short read gives S_FALSE", 23, S_FALSE, 23},
      {"after two digits, short read gives S_FALSE", 6, S_FALSE, 6},
  };
  for (const auto& c : cases) {
    stream.SetContents(Utf16Bytes("-0000000005 "));
    stream.EndAfter(c.end);
    stream.SetShortReadResult(c.shortResult);
    object.SetFileVersion(77);
    // Counted as a difference, because the one stream serves all the cases.
    const int readsBefore = stream.ReadCalls();
    EXPECT_EQ(object.Load(&stream), VFW_E_INVALID_FILE_FORMAT) << c.name;
    EXPECT_EQ(object.FileVersion(), 0) << c.name;
    EXPECT_EQ(stream.Position(), c.consumed) << c.name;
    // Reading stops at the short read.
    EXPECT_EQ(stream.ReadCalls() - readsBefore, static_cast<int>(c.consumed / 2 + 1)) << c.name;
    EXPECT_EQ(object.payloadReads, 0) << c.name;
  }
}

// Two digits and the space make 3 reads and 6 bytes. Reading ahead would swallow bytes that belong
// to the payload.
TEST_F(StreamFaultsTest, ReadingStopsAtTheTerminator) {
  stream.SetContents(Utf16Bytes("12 34 "));
  ASSERT_EQ(object.Load(&stream), S_OK);
  EXPECT_EQ(stream.ReadCalls(), 3);
  EXPECT_EQ(stream.Position(), 6u);
}

TEST_F(StreamFaultsTest, SaveThenLoadThroughTheMemoryStream) {
  object.version = INT_MIN;
  ASSERT_EQ(object.Save(&stream, TRUE), S_OK);
  EXPECT_EQ(stream.Contents(), Utf16Bytes("-2147483648 "));
  // Setting the same contents again puts the stream back at its start for the load.
  stream.SetContents(stream.Contents());
  EXPECT_EQ(object.Load(&stream), S_OK);
  EXPECT_EQ(object.FileVersion(), INT_MIN);
  EXPECT_EQ(stream.Position(), 24u);
}

}  // namespace
