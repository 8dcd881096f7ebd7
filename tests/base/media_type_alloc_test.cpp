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
    MediaTypeTest::TearDown();
  }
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

TEST_F(MediaTypeAllocationTest, CheckedCopyReportsALostFormatBlock) {
  MediaType withBlock;
  MakeAudio(withBlock);
  withBlock.pUnk = &unknown;
  unknown.AddRef();
  // A record that claims a length but holds no block: nothing to lose.
  MediaType claimsBlock;
  claimsBlock.majortype = MEDIATYPE_Audio;
  claimsBlock.cbFormat = 4;
  const struct {
    const char* name;
    const MediaType* source;
    bool failAllocation;
    HRESULT expected;
  } cases[] = {
      // The block copied: a full copy, the pUnk reference taken.
      {"block copied", &withBlock, false, S_OK},
      // The block lost: reported, and the destination owns nothing, no pUnk either.
      {"block lost", &withBlock, true, E_OUTOFMEMORY},
      {"no block to copy", &claimsBlock, true, S_OK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AM_MEDIA_TYPE copy;
    if (c.failAllocation) platform::FailAllocation(1);
    EXPECT_EQ(CopyMediaTypeRecordChecked(&copy, c.source), c.expected);
    platform::ClearAllocationFault();
    if (c.expected == S_OK) {
      EXPECT_EQ(copy.cbFormat, c.source->pbFormat != nullptr ? c.source->cbFormat : 0u);
      EXPECT_EQ(copy.pUnk, c.source->pUnk);
      EXPECT_TRUE(IsEqualGUID(copy.majortype, c.source->majortype));
    } else {
      MediaType empty;
      EXPECT_EQ(std::memcmp(&copy, static_cast<AM_MEDIA_TYPE*>(&empty), sizeof copy), 0)
          << "not the empty record";
    }
    EXPECT_EQ(unknown.count, c.expected == S_OK && c.source->pUnk != nullptr ? 3u : 2u);
    ReleaseMediaTypeRecord(&copy);
  }
}

}  // namespace
}  // namespace media_type_test
