// Media type copies when task memory runs out.
#include "base/media_type.h"
#include "media_type_fixture.h"
#include "platform/task_memory.h"

namespace media_type_test {
namespace {

class MediaTypeAllocationTest : public MediaTypeTest {
 protected:
  void TearDown() override {
    platform::ClearAllocationFault();
    EXPECT_EQ(platform::TaskMemoryBlocksInUse(), startBlocks);
    MediaTypeTest::TearDown();
  }
  const int startBlocks = platform::TaskMemoryBlocksInUse();
};

TEST_F(MediaTypeAllocationTest, FailedFormatAllocationGivesACopyWithoutFormatBlock) {
  MediaType source;
  MakeAudio(source);
  source.pUnk = &unknown;
  unknown.AddRef();

  MediaType copy;
  platform::FailAllocation(1);
  copy = source;
  EXPECT_TRUE(platform::AllocationFailureHit());
  platform::ClearAllocationFault();

  EXPECT_EQ(copy.cbFormat, 0u);
  EXPECT_EQ(copy.pbFormat, nullptr);
  EXPECT_TRUE(IsEqualGUID(copy.majortype, MEDIATYPE_Audio));
  EXPECT_TRUE(IsEqualGUID(copy.formattype, FORMAT_WaveFormatEx));
  // The reference is taken all the same.
  EXPECT_EQ(copy.pUnk, &unknown);
  EXPECT_EQ(unknown.count, 3u);
  EXPECT_FALSE(copy.Equals(source));
}

TEST_F(MediaTypeAllocationTest, FailedAllocationInTheRecordCopy) {
  MediaType source;
  MakeAudio(source);
  AM_MEDIA_TYPE copy;
  platform::FailAllocation(1);
  CopyMediaTypeRecord(&copy, &source);
  EXPECT_TRUE(platform::AllocationFailureHit());
  EXPECT_EQ(copy.cbFormat, 0u);
  EXPECT_EQ(copy.pbFormat, nullptr);
  ReleaseMediaTypeRecord(&copy);
}

}  // namespace
}  // namespace media_type_test
