// The flat API with several devices, natively: the count registered (seeded into
// the registry's stand-in in either view, as regsvr32 /i:N leaves it) is the
// count the API gives and the devices it opens; each device has a claim and a
// section of its own, shared with the COM feeds that chose it.
#include <gtest/gtest.h>

#include "device_fixture.h"
#include "flat_api_fixture.h"
#include "platform/registry.h"

namespace {

const char kDeviceKey[] = "HKCR\\CLSID\\{AC203E23-DDDC-44D3-B237-DB0C419CD34E}";
const char kDeviceKey32[] = "HKCR\\Wow6432Node\\CLSID\\{AC203E23-DDDC-44D3-B237-DB0C419CD34E}";

class FlatApiDevicesTest : public testing::Test {
 protected:
  void SetUp() override { platform::ResetRegistry(); }
  void TearDown() override { platform::ResetRegistry(); }
  const WAVEFORMATEX pcm = Pcm(48000, 2, 16);
};

TEST_F(FlatApiDevicesTest, TheCountIsTheOneRegisteredInEitherView) {
  const struct {
    const char* name;
    DWORD count64, count32;  // 0: no value in that view
    UINT32 expected;
  } cases[] = {
      {"nothing registered: device 1, which needs no registration", 0, 0, 1},
      {"three in the 64-bit view", 3, 0, 3},
      {"five in the 32-bit view", 0, 5, 5},
      {"two and four: the more of them", 2, 4, 4},
      {"all there may be", WAV_SOURCE_MAX_DEVICES, 0, WAV_SOURCE_MAX_DEVICES},
  };
  for (const auto& c : cases) {
    platform::ResetRegistry();
    if (c.count64 != 0) platform::SetRegistryDword(kDeviceKey, "DeviceCount", c.count64);
    if (c.count32 != 0) platform::SetRegistryDword(kDeviceKey32, "DeviceCount", c.count32);
    UINT32 count = 0;
    EXPECT_EQ(WavSourceDeviceCount(&count), S_OK) << c.name;
    EXPECT_EQ(count, c.expected) << c.name;
    WavSourceFeed* feed = nullptr;
    EXPECT_EQ(WavSourceFeedOpen(c.expected, &pcm, &feed), S_OK) << c.name << ": the last";
    EXPECT_EQ(WavSourceFeedClose(feed), S_OK) << c.name;
    EXPECT_EQ(WavSourceFeedOpen(c.expected + 1, &pcm, &feed), kNoDevice) << c.name << ": past it";
    EXPECT_EQ(feed, nullptr) << c.name;
  }
}

TEST_F(FlatApiDevicesTest, ARegistryThatCannotBeReadIsSaidSo) {
  platform::SetRegistryDword(kDeviceKey, "DeviceCount", 3);
  platform::FailRegistryCall("RegOpenKeyExA", ERROR_ACCESS_DENIED);
  UINT32 count = 7;
  EXPECT_EQ(WavSourceDeviceCount(&count), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
  EXPECT_EQ(count, 7u) << "nothing written";
  platform::ClearRegistryFaults();
}

TEST_F(FlatApiDevicesTest, EachDeviceHasItsOwnFeedAndSection) {
  platform::SetRegistryDword(kDeviceKey, "DeviceCount", 3);
  SectionReader one(1), three(3);
  WavSourceFeed* first = nullptr;
  WavSourceFeed* third = nullptr;
  WavSourceFeed* refused = nullptr;
  ASSERT_EQ(WavSourceFeedOpen(1, &pcm, &first), S_OK);
  ASSERT_EQ(WavSourceFeedOpen(3, &pcm, &third), S_OK) << "another device, another claim";
  EXPECT_EQ(WavSourceFeedOpen(3, &pcm, &refused), HRESULT_FROM_WIN32(ERROR_BUSY));
  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  {
    // A COM feed that chose device 3 meets the flat feed's claim; one of device 2
    // meets none.
    const MediaType type = PcmType(48000, 2, 16);
    for (const LONG device : {3, 2}) {
      ComPtr<IWavSourcePush> com =
          CreateFromModule<IWavSourcePush>(CLSID_WavSourceDeviceFeed, IID_IWavSourcePush);
      ComPtr<IWavSourceDeviceNumber> number;
      ASSERT_EQ(com.As(&number, IID_IWavSourceDeviceNumber), S_OK);
      EXPECT_EQ(number->SetDeviceNumber(device), S_OK);
      EXPECT_EQ(com->SetFormat(&type), device == 3 ? HRESULT_FROM_WIN32(ERROR_BUSY) : S_OK)
          << "device " << device;
    }
  }
  CoUninitialize();
  const std::vector<BYTE> a = Pattern(64, 1), c = Pattern(96, 3);
  EXPECT_EQ(WavSourceFeedWrite(first, a.data(), 16), S_FALSE);
  EXPECT_EQ(WavSourceFeedWrite(third, c.data(), 24), S_FALSE);
  EXPECT_EQ(one.Read(), a) << "device 1's section holds its own feed's audio alone";
  EXPECT_EQ(three.Read(), c) << "device 3's section holds its own feed's audio alone";
  EXPECT_EQ(WavSourceFeedClose(third), S_OK);
  EXPECT_EQ(WavSourceFeedClose(first), S_OK);
}

}  // namespace
