// The record of names each numbered device meets its feed in: device 1's are the
// names the module had before there were several, and no two devices share one.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "feed/device_names.h"
#include "feed/feed_layout.h"

namespace {

std::string Narrow(const WCHAR* text) {
  std::string narrow;
  for (; *text != 0; ++text) narrow += static_cast<char>(*text);
  return narrow;
}

std::string WakeName(const feed::DeviceNames& device, uint32_t slot) {
  WCHAR name[feed::kNameChars];
  feed::WakeEventName(device, slot, name);
  return Narrow(name);
}

TEST(DeviceNamesTest, EachNumberHasItsOwnNamesAndDeviceOneKeepsTheOldOnes) {
  const struct {
    uint32_t number;
    const char* friendlyName;
    const char* instanceName;  // empty: the mapper's own, the class ID
    const char* section;
    const char* owner;
    const char* wake0;   // slot 0's event
    const char* wake31;  // the last slot's
  } cases[] = {
      // Device 1: the names of the single device before, which programs and
      // tools of that version still open.
      {1, "Wav Source Device", "", "Local\\WavSourceDeviceFeed", "Local\\WavSourceDeviceFeedOwner",
       "Local\\WavSourceDeviceWake0", "Local\\WavSourceDeviceWake31"},
      // One digit, two digits, the last device.
      {2, "Wav Source Device 2", "Wav Source Device 2", "Local\\WavSourceDevice2Feed",
       "Local\\WavSourceDevice2FeedOwner", "Local\\WavSourceDevice2Wake0",
       "Local\\WavSourceDevice2Wake31"},
      {9, "Wav Source Device 9", "Wav Source Device 9", "Local\\WavSourceDevice9Feed",
       "Local\\WavSourceDevice9FeedOwner", "Local\\WavSourceDevice9Wake0",
       "Local\\WavSourceDevice9Wake31"},
      {10, "Wav Source Device 10", "Wav Source Device 10", "Local\\WavSourceDevice10Feed",
       "Local\\WavSourceDevice10FeedOwner", "Local\\WavSourceDevice10Wake0",
       "Local\\WavSourceDevice10Wake31"},
      {16, "Wav Source Device 16", "Wav Source Device 16", "Local\\WavSourceDevice16Feed",
       "Local\\WavSourceDevice16FeedOwner", "Local\\WavSourceDevice16Wake0",
       "Local\\WavSourceDevice16Wake31"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("device " + std::to_string(c.number));
    feed::DeviceNames device{};
    ASSERT_TRUE(feed::DescribeDevice(c.number, &device));
    EXPECT_EQ(device.number, c.number);
    EXPECT_EQ(Narrow(device.friendlyName), c.friendlyName);
    EXPECT_EQ(Narrow(device.instanceName), c.instanceName);
    EXPECT_EQ(Narrow(device.sectionName), c.section);
    EXPECT_EQ(Narrow(device.ownerMutexName), c.owner);
    EXPECT_EQ(WakeName(device, 0), c.wake0);
    EXPECT_EQ(WakeName(device, feed::kReaderSlots - 1), c.wake31);
  }
}

TEST(DeviceNamesTest, NumbersOutsideTheRangeHaveNoRecord) {
  for (uint32_t number : {0u, feed::kMaxDevices + 1, 99u, 0xFFFFFFFFu}) {
    feed::DeviceNames device{};
    device.number = 77;
    EXPECT_FALSE(feed::DescribeDevice(number, &device)) << number;
    EXPECT_EQ(device.number, 77u) << number << ": nothing written";
  }
}

// Every kernel object of every device has a name of its own, so that no feed or
// device of one number opens another's.
TEST(DeviceNamesTest, NoTwoDevicesShareAnObjectOrAName) {
  std::set<std::string> objects;
  std::set<std::string> shown;
  size_t count = 0;
  for (uint32_t number = 1; number <= feed::kMaxDevices; ++number) {
    feed::DeviceNames device{};
    ASSERT_TRUE(feed::DescribeDevice(number, &device));
    objects.insert(Narrow(device.sectionName));
    objects.insert(Narrow(device.ownerMutexName));
    for (uint32_t slot = 0; slot < feed::kReaderSlots; ++slot) {
      objects.insert(WakeName(device, slot));
    }
    count += 2 + feed::kReaderSlots;
    shown.insert(Narrow(device.friendlyName));
    if (number >= 2) shown.insert(Narrow(device.instanceName));
  }
  EXPECT_EQ(objects.size(), count);
  EXPECT_EQ(shown.size(), feed::kMaxDevices) << "the instance of device k is its friendly name";
}

}  // namespace
