// The claim of a feed whose process died, natively: the stand-in's mutex is told
// that its owner died. Under Wine the tests of whole processes kill a producer.
#include <gtest/gtest.h>

#include "device_fixture.h"
#include "feed/device_names.h"
#include "feed/owned_handle.h"
#include "platform/kernel_objects.h"

namespace {

TEST(DeviceClaimFaultTest, TheClaimOfAFeedWhoseProcessDiedIsTakenOver) {
  CoInitialize(nullptr);
  const MediaType pcm = PcmType(48000, 2, 16);
  ComPtr<IWavSourcePush> first =
      CreateFromModule<IWavSourcePush>(CLSID_WavSourceDeviceFeed, IID_IWavSourcePush);
  ASSERT_EQ(first->SetFormat(&pcm), S_OK);
  // As if the thread holding the first feed's claim had died with its process.
  feed::DeviceNames device{};
  feed::DescribeDevice(1, &device);
  OwnedHandle owner(CreateMutexW(nullptr, FALSE, device.ownerMutexName));
  ASSERT_TRUE(owner);
  ASSERT_TRUE(platform::AbandonMutex(owner.Get()));
  ComPtr<IWavSourcePush> next =
      CreateFromModule<IWavSourcePush>(CLSID_WavSourceDeviceFeed, IID_IWavSourcePush);
  EXPECT_EQ(next->SetFormat(&pcm), S_OK);
  const BYTE frames[4] = {};
  EXPECT_EQ(next->Push(frames, 1), S_FALSE);
  next.Reset();
  first.Reset();
  CoUninitialize();
}

}  // namespace
