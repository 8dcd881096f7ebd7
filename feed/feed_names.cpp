#include "feed/feed_layout.h"

namespace feed {

const WCHAR kSectionName[] = WS_TEXT("Local\\WavSourceDeviceFeed");
const WCHAR kOwnerMutexName[] = WS_TEXT("Local\\WavSourceDeviceFeedOwner");

void WakeEventName(uint32_t slot, WCHAR (&name)[40]) {
  static const WCHAR kPrefix[] = WS_TEXT("Local\\WavSourceDeviceWake");
  uint32_t n = 0;
  for (; kPrefix[n] != 0; ++n) name[n] = kPrefix[n];
  // The slot's number in decimal, at most two digits.
  if (slot >= 10) name[n++] = static_cast<WCHAR>('0' + slot / 10 % 10);
  name[n++] = static_cast<WCHAR>('0' + slot % 10);
  name[n] = 0;
}

}  // namespace feed
