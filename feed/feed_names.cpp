#include "feed/device_names.h"

#include "feed/feed_layout.h"

namespace feed {

namespace {

// Appends text at `at`; the records' texts are fixed and short, so they fit.
void Append(WCHAR (&name)[kNameChars], uint32_t* at, const WCHAR* text) {
  for (; *text != 0 && *at + 1 < kNameChars; ++text) name[(*at)++] = *text;
  name[*at] = 0;
}

// Appends a number of at most two digits in decimal.
void AppendNumber(WCHAR (&name)[kNameChars], uint32_t* at, uint32_t number) {
  WCHAR digits[3] = {};
  if (number >= 10) {
    digits[0] = static_cast<WCHAR>('0' + number / 10 % 10);
    digits[1] = static_cast<WCHAR>('0' + number % 10);
  } else {
    digits[0] = static_cast<WCHAR>('0' + number);
  }
  Append(name, at, digits);
}

// "<prefix><k><suffix>" for device k >= 2, "<prefix><suffix>" for device 1.
void NameOf(const WCHAR* prefix, uint32_t number, const WCHAR* suffix, WCHAR (&name)[kNameChars]) {
  uint32_t at = 0;
  name[0] = 0;
  Append(name, &at, prefix);
  if (number >= 2) AppendNumber(name, &at, number);
  Append(name, &at, suffix);
}

static_assert(kMaxDevices <= 99 && kReaderSlots <= 99, "numbers of at most two digits");

}  // namespace

bool DescribeDevice(uint32_t number, DeviceNames* device) {
  if (number < 1 || number > kMaxDevices) return false;
  device->number = number;
  // "Wav Source Device k", which also names its mapper instance, for k >= 2.
  const WCHAR* shown = number >= 2 ? WS_TEXT("Wav Source Device ") : WS_TEXT("Wav Source Device");
  NameOf(shown, number, WS_TEXT(""), device->friendlyName);
  uint32_t at = 0;
  device->instanceName[0] = 0;
  if (number >= 2) Append(device->instanceName, &at, device->friendlyName);
  NameOf(WS_TEXT("Local\\WavSourceDevice"), number, WS_TEXT("Feed"), device->sectionName);
  NameOf(WS_TEXT("Local\\WavSourceDevice"), number, WS_TEXT("FeedOwner"), device->ownerMutexName);
  NameOf(WS_TEXT("Local\\WavSourceDevice"), number, WS_TEXT("Wake"), device->wakeEventPrefix);
  return true;
}

void WakeEventName(const DeviceNames& device, uint32_t slot, WCHAR (&name)[kNameChars]) {
  uint32_t at = 0;
  name[0] = 0;
  Append(name, &at, device.wakeEventPrefix);
  AppendNumber(name, &at, slot);
}

}  // namespace feed
