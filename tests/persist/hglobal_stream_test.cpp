// Saving and loading through a stream on global memory, as hosts hand them over.
#include <vector>

#include "com_ptr.h"
#include "persist/stream_persistence.h"
#include "test_persistence.h"
#include "test_stream.h"

namespace {

// Copies what the stream holds out of its memory block. The length comes from Stat, as the block
// may be larger than the stream. The handle still belongs to the stream, so it is unlocked but not
// freed.
std::vector<BYTE> GlobalBytes(IStream* stream) {
  HGLOBAL global = nullptr;
  EXPECT_EQ(GetHGlobalFromStream(stream, &global), S_OK);
  STATSTG stat = {};
  EXPECT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
  const auto* bytes = static_cast<const BYTE*>(GlobalLock(global));
  std::vector<BYTE> copy(bytes, bytes + stat.cbSize.QuadPart);
  GlobalUnlock(global);
  return copy;
}

TEST_F(StreamPersistenceTest, SaveThenLoadThroughAGlobalMemoryStream) {
  const struct {
    LONG version;
    char text[13];
  } cases[] = {
      {0, "00000000000 "},
      {-2147483648, "-2147483648 "},
  };
  for (const auto& c : cases) {
    ComPtr<IStream> stream;
    // TRUE makes the stream free its memory on the last release, which ComPtr brings about each
    // round.
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.Put()), S_OK);
    object.version = c.version;
    ASSERT_EQ(object.Save(stream.Get(), TRUE), S_OK) << c.text;
    EXPECT_EQ(GlobalBytes(stream.Get()), Utf16Bytes(c.text)) << c.text;

    LARGE_INTEGER start = {};
    ASSERT_EQ(stream->Seek(start, STREAM_SEEK_SET, nullptr), S_OK);
    // A value found in neither case, so the check after Load cannot pass on a leftover.
    object.SetFileVersion(77);
    EXPECT_EQ(object.Load(stream.Get()), S_OK) << c.text;
    EXPECT_EQ(object.FileVersion(), c.version) << c.text;
    ULARGE_INTEGER position = {};
    // Moving by zero from the current place reports the position: 12 units of 2 bytes are 24.
    ASSERT_EQ(stream->Seek(start, STREAM_SEEK_CUR, &position), S_OK);
    EXPECT_EQ(position.QuadPart, 24u) << c.text;
    // Neither Save nor Load may keep a reference to the stream.
    EXPECT_EQ(RefCountOf(stream.Get()), 1u) << c.text;
  }
}

}  // namespace
