// The push source's persisted state through a platform stream (global memory
// under Wine, the stand-in natively): the version header alone.
#include <gtest/gtest.h>

#include "test_stream.h"
#include "wav_source_fixture.h"

namespace {

TEST_F(WavSourceTest, SavesTheVersionHeaderOnly) {
  ComPtr<IPersistStream> persist;
  ASSERT_EQ(filter->QueryInterface(IID_IPersistStream, persist.PutVoid()), S_OK);
  ULARGE_INTEGER size{};
  ASSERT_EQ(persist->GetSizeMax(&size), S_OK);
  EXPECT_EQ(size.QuadPart, 56u);
  EXPECT_EQ(persist->IsDirty(), S_FALSE);

  // Version 0 as "%011d ", in UTF-16 units.
  const std::vector<BYTE> expected = Utf16Bytes("00000000000 ");
  TestStream stream;
  ASSERT_EQ(persist->Save(stream.Get(), TRUE), S_OK);
  EXPECT_EQ(stream.Bytes(), expected);

  TestStream readBack(expected);
  EXPECT_EQ(persist->Load(readBack.Get()), S_OK);
  EXPECT_EQ(readBack.Position(), 24u);
  EXPECT_EQ(persist->IsDirty(), S_FALSE);
}

}  // namespace
