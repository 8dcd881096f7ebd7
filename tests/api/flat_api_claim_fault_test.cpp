// The claim of a flat feed whose process died, natively: the stand-in's mutex is
// told that its owner died. Under Wine the FFmpeg capture test's producers are
// whole processes.
#include <gtest/gtest.h>

#include "feed/device_names.h"
#include "feed/owned_handle.h"
#include "platform/kernel_objects.h"
#include "test_source.h"

namespace {

TEST(FlatApiClaimFaultTest, TheDeviceOfAFeedWhoseProcessDiedIsTakenOver) {
  const WAVEFORMATEX pcm = PcmFormat(48000, 2, 16);
  WavSourceFeed* first = nullptr;
  ASSERT_EQ(WavSourceFeedOpen(1, &pcm, &first), S_OK);
  // As if the thread holding the first feed's claim had died with its process.
  feed::DeviceNames device{};
  feed::DescribeDevice(1, &device);
  OwnedHandle owner(CreateMutexW(nullptr, FALSE, device.ownerMutexName));
  ASSERT_TRUE(owner);
  ASSERT_TRUE(platform::AbandonMutex(owner.Get()));
  WavSourceFeed* next = nullptr;
  EXPECT_EQ(WavSourceFeedOpen(1, &pcm, &next), S_OK);
  const BYTE frame[4] = {};
  EXPECT_EQ(WavSourceFeedWrite(next, frame, 1), S_FALSE);
  EXPECT_EQ(WavSourceFeedClose(next), S_OK);
  EXPECT_EQ(WavSourceFeedClose(first), S_OK);
}

}  // namespace
