// list_devices: the Wav Source Devices as a capture program finds them, for the
// registration checks (regsvr32_devices_check.sh). Windows only.
//
//   list_devices.exe [--feed N]
//
// With --feed it first creates a device feed, chooses device N on it and sets a
// format (48 kHz 16-bit stereo), printing "feed N: CHOICE SETFORMAT" with each
// call's result code (SetFormat's "-" when the choice failed); the feed stays
// alive while the devices are listed, so its device's section holds a live stream.
// Then it lists the audio capture devices of the system device enumerator whose
// class is the Wav Source Device's, one line each, in the enumerator's order:
//   device NUMBER "FRIENDLY NAME" STATE
// NUMBER is what the device bound from its moniker (BindToObject) says it is
// (IWavSourceDeviceNumber), STATE what it finds in its own section (none, live,
// ended, other-version, invalid, unavailable). It ends with "devices: COUNT" and
// exits 0, or prints "error: ..." and exits 1 when a call fails.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bag_text.h"
#include "com_ptr.h"
#include "platform.h"

namespace {

const char* const kStates[] = {"none", "live", "ended", "other-version", "invalid", "unavailable"};

bool Failed(HRESULT hr, const char* what) {
  if (SUCCEEDED(hr)) return false;
  std::printf("error: %s failed: 0x%08lX\n", what, static_cast<unsigned long>(hr));
  return true;
}

std::wstring GuidText(REFGUID id) {
  wchar_t text[39] = L"";
  StringFromGUID2(id, text, 39);
  return text;
}

// Creates the feed of device `number` and sets its format; prints both results.
ComPtr<IWavSourcePush> Feed(long number) {
  ComPtr<IWavSourcePush> feed;
  if (Failed(CoCreateInstance(CLSID_WavSourceDeviceFeed, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IWavSourcePush, feed.PutVoid()),
             "CoCreateInstance(CLSID_WavSourceDeviceFeed)")) {
    return nullptr;
  }
  ComPtr<IWavSourceDeviceNumber> choice;
  if (Failed(feed.As(&choice, IID_IWavSourceDeviceNumber), "the feed's IWavSourceDeviceNumber")) {
    return nullptr;
  }
  const HRESULT chosen = choice->SetDeviceNumber(number);
  std::printf("feed %ld: 0x%08lX", number, static_cast<unsigned long>(chosen));
  if (FAILED(chosen)) {
    std::printf(" -\n");
    return feed;
  }
  WAVEFORMATEX wave = {WAVE_FORMAT_PCM, 2, 48000, 48000 * 4, 4, 16, 0};
  AM_MEDIA_TYPE type = {};
  type.majortype = MEDIATYPE_Audio;
  type.subtype = MEDIASUBTYPE_PCM;
  type.bFixedSizeSamples = TRUE;
  type.lSampleSize = wave.nBlockAlign;
  type.formattype = FORMAT_WaveFormatEx;
  type.cbFormat = sizeof wave;
  type.pbFormat = reinterpret_cast<BYTE*>(&wave);
  std::printf(" 0x%08lX\n", static_cast<unsigned long>(feed->SetFormat(&type)));
  return feed;
}

int List() {
  ComPtr<ICreateDevEnum> devices;
  if (Failed(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER,
                              IID_ICreateDevEnum, devices.PutVoid()),
             "CoCreateInstance(CLSID_SystemDeviceEnum)")) {
    return 1;
  }
  ComPtr<IEnumMoniker> monikers;
  const HRESULT listed =
      devices->CreateClassEnumerator(CLSID_AudioInputDeviceCategory, monikers.Put(), 0);
  if (Failed(listed, "CreateClassEnumerator")) return 1;
  const std::wstring ourClass = GuidText(CLSID_WavSourceDevice);
  int count = 0;
  ComPtr<IMoniker> moniker;
  while (listed == S_OK && monikers->Next(1, moniker.Put(), nullptr) == S_OK) {
    ComPtr<IPropertyBag> bag;
    if (Failed(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.PutVoid()),
               "BindToStorage")) {
      return 1;
    }
    if (ReadText(bag.Get(), L"CLSID") != ourClass) continue;
    const std::wstring name = ReadText(bag.Get(), L"FriendlyName");
    ComPtr<IBaseFilter> device;
    if (Failed(moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, device.PutVoid()),
               "BindToObject")) {
      return 1;
    }
    ComPtr<IWavSourceDeviceNumber> number;
    ComPtr<IWavSourceDeviceStatus> status;
    LONG value = 0;
    WavSourceDeviceCounts counts{};
    if (Failed(device.As(&number, IID_IWavSourceDeviceNumber), "IWavSourceDeviceNumber") ||
        Failed(number->GetDeviceNumber(&value), "GetDeviceNumber") ||
        Failed(device.As(&status, IID_IWavSourceDeviceStatus), "IWavSourceDeviceStatus") ||
        Failed(status->GetCounts(&counts), "GetCounts")) {
      return 1;
    }
    const bool known = counts.feedState >= 0 && counts.feedState < 6;
    std::printf("device %ld \"%ls\" %s\n", static_cast<long>(value), name.c_str(),
                known ? kStates[counts.feedState] : "?");
    ++count;
  }
  std::printf("devices: %d\n", count);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  long feedNumber = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--feed") == 0 && i + 1 < argc) {
      feedNumber = std::strtol(argv[++i], nullptr, 10);
    } else {
      std::printf("error: usage: list_devices.exe [--feed N]\n");
      return 1;
    }
  }
  if (Failed(CoInitializeEx(nullptr, COINIT_MULTITHREADED), "CoInitializeEx")) return 1;
  int result = 0;
  {
    ComPtr<IWavSourcePush> feed;
    if (feedNumber != 0) {
      feed = Feed(feedNumber);
      if (!feed) result = 1;
    }
    if (result == 0) result = List();
  }
  CoUninitialize();
  std::fflush(stdout);
  return result;
}
