/*
 * Checks an in-memory IStream used by tests: written bytes read back after a seek, and chosen
 * calls can be made to fail or the data to end early. The fixture owns one stream, and its Read
 * helper turns each call into a result and the bytes delivered, so one comparison covers both.
 * After each test the stream's count must be back at 1, so a test that gains a reference has to
 * release it.
 */
#include "platform/memory_stream.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<BYTE>;

class MemoryStreamTest : public testing::Test {
 protected:
  void TearDown() override { EXPECT_EQ(stream.RefCount(), 1u) << "stream references unbalanced"; }

  // Reads up to cb bytes; the HRESULT and the bytes delivered.
  std::pair<HRESULT, Bytes> Read(ULONG cb) {
    Bytes data(cb);
    // Starts at a value no test expects, so a call that leaves the count unset shows up as 65535
    // bytes. A failed read must set it to 0 to compare equal to an empty vector.
    ULONG read = 0xFFFF;
    HRESULT hr = stream.Read(data.data(), cb, &read);
    data.resize(read);
    return {hr, data};
  }

  platform::MemoryStream stream;
};

TEST_F(MemoryStreamTest, WrittenBytesReadBackAfterSeek) {
  ULONG written = 0;
  EXPECT_EQ(stream.Write("abcd", 4, &written), S_OK);
  EXPECT_EQ(written, 4u);
  EXPECT_EQ(stream.Write("ef", 2, nullptr), S_OK);
  EXPECT_EQ(stream.Contents(), (Bytes{'a', 'b', 'c', 'd', 'e', 'f'}));

  LARGE_INTEGER move;
  // The end is at 6, so moving by -4 lands on 2, where 'c' is the next byte.
  move.QuadPart = -4;
  ULARGE_INTEGER position;
  EXPECT_EQ(stream.Seek(move, STREAM_SEEK_END, &position), S_OK);
  EXPECT_EQ(position.QuadPart, 2u);
  EXPECT_EQ(Read(2), std::make_pair(S_OK, Bytes{'c', 'd'}));
  // Reading past the end gives what is left, then nothing.
  EXPECT_EQ(Read(4), std::make_pair(S_OK, Bytes{'e', 'f'}));
  EXPECT_EQ(Read(4), std::make_pair(S_OK, Bytes{}));

  // A target before the start is refused and the position stays at 6, where the reads left it.
  move.QuadPart = -1;
  EXPECT_EQ(stream.Seek(move, STREAM_SEEK_SET, nullptr), STG_E_INVALIDFUNCTION);
  EXPECT_EQ(stream.Position(), 6u);
}

TEST_F(MemoryStreamTest, ChosenReadAndWriteFailMovingNothing) {
  stream.SetContents({1, 2, 3, 4});
  stream.FailRead(2, STG_E_READFAULT);
  EXPECT_EQ(Read(2), std::make_pair(S_OK, Bytes{1, 2}));
  EXPECT_EQ(Read(2), std::make_pair(STG_E_READFAULT, Bytes{}));
  // Gets 3 and 4 only if the failed second read left the position at 2.
  EXPECT_EQ(Read(2), std::make_pair(S_OK, Bytes{3, 4}));

  stream.FailWrite(1, STG_E_MEDIUMFULL);
  ULONG written = 99;
  EXPECT_EQ(stream.Write("x", 1, &written), STG_E_MEDIUMFULL);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(stream.Write("x", 1, &written), S_OK);
  // The reads left the position at 4, the end of the data, so the one successful write appends
  // there.
  EXPECT_EQ(stream.Contents(), (Bytes{1, 2, 3, 4, 'x'}));
  EXPECT_EQ(stream.ReadCalls(), 3);
  EXPECT_EQ(stream.WriteCalls(), 2);
}

TEST_F(MemoryStreamTest, EarlyEndGivesAShortReadThenNothing) {
  stream.SetContents({1, 2, 3, 4, 5, 6});
  stream.EndAfter(3);
  EXPECT_EQ(Read(2), std::make_pair(S_OK, Bytes{1, 2}));
  EXPECT_EQ(Read(2), std::make_pair(S_OK, Bytes{3}));
  EXPECT_EQ(Read(2), std::make_pair(S_OK, Bytes{}));

  // The code given here replaces S_OK when fewer bytes arrive than were asked for. The new
  // contents are read from their start although the position was 3 before.
  stream.SetShortReadResult(S_FALSE);
  stream.SetContents({1});
  EXPECT_EQ(Read(2), std::make_pair(S_FALSE, Bytes{1}));
}

TEST_F(MemoryStreamTest, AnswersForItsStreamInterfacesOnly) {
  for (const IID* iid : {&IID_IUnknown, &IID_ISequentialStream, &IID_IStream}) {
    void* itf = nullptr;
    EXPECT_EQ(stream.QueryInterface(*iid, &itf), S_OK);
    EXPECT_EQ(itf, static_cast<IStream*>(&stream));
    EXPECT_EQ(stream.RefCount(), 2u);
    static_cast<IUnknown*>(itf)->Release();
  }
  // Starts non-null so that the check below proves the refused query cleared it.
  void* itf = &itf;
  EXPECT_EQ(stream.QueryInterface(IID_IPersist, &itf), E_NOINTERFACE);
  EXPECT_EQ(itf, nullptr);
}

}  // namespace
