// The flat C API: each function checks its arguments, finds its feed and makes
// the feed's own call, so that its answers are the COM feed's. The feed is made by
// the module's creation function, as the class factory makes it, with no COM.
#include "api/open_feeds.h"
#include "base/result_macros.h"
#include "device/device_feed.h"
#include "device/device_setup.h"
#include "feed/device_names.h"

namespace {

// Push counts frames in a LONG.
constexpr UINT32 kMaxWriteFrames = 0x7FFFFFFF;

// The bytes of the caller's format that are read: a WAVEFORMATEX, or as much of
// a WAVEFORMATEXTENSIBLE as its cbSize says there is.
ULONG FormatBytes(const WAVEFORMATEX* format) {
  if (format->wFormatTag != WAVE_FORMAT_EXTENSIBLE) return sizeof(WAVEFORMATEX);
  constexpr ULONG kExtension = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
  return sizeof(WAVEFORMATEX) + (format->cbSize < kExtension ? format->cbSize : kExtension);
}

HRESULT SetWaveFormat(IWavSourcePush* feed, const WAVEFORMATEX* format) {
  RETURN_HR_IF_NULL(E_POINTER, format);
  AM_MEDIA_TYPE type = {};
  type.majortype = MEDIATYPE_Audio;
  type.formattype = FORMAT_WaveFormatEx;
  type.cbFormat = FormatBytes(format);
  // The feed only reads it.
  type.pbFormat = reinterpret_cast<BYTE*>(const_cast<WAVEFORMATEX*>(format));
  return feed->SetFormat(&type);
}

// A new feed with a reference of the caller's, or null with the failure in
// *result.
WavSourceDeviceFeed* NewFeed(HRESULT* result) {
  HRESULT created = S_OK;
  UnknownBase* object = CreateWavSourceDeviceFeed(nullptr, &created);
  if (object == nullptr) {
    *result = FAILED(created) ? created : E_OUTOFMEMORY;
    return nullptr;
  }
  object->InnerAddRef();
  return static_cast<WavSourceDeviceFeed*>(object);
}

}  // namespace

extern "C" HRESULT WINAPI WavSourceFeedOpen(UINT32 device, const WAVEFORMATEX* format,
                                            WavSourceFeed** feed) {
  RETURN_HR_IF_NULL(E_POINTER, feed);
  *feed = nullptr;
  RETURN_HR_IF_NULL(E_POINTER, format);
  HRESULT hr = S_OK;
  WavSourceDeviceFeed* made = NewFeed(&hr);
  if (made == nullptr) return hr;
  hr = made->ChooseDevice(device);
  if (SUCCEEDED(hr)) hr = SetWaveFormat(made, format);
  if (SUCCEEDED(hr)) {
    *feed = api::AddFeed(made);
    if (*feed == nullptr) hr = E_OUTOFMEMORY;
  }
  // The table holds the feed now; on failure this was the last reference, which
  // ends its claim.
  made->InnerRelease();
  return hr;
}

extern "C" HRESULT WINAPI WavSourceFeedWrite(WavSourceFeed* feed, const void* frames,
                                             UINT32 frameCount) {
  const api::FoundFeed found(feed);
  RETURN_HR_IF_NULL(E_HANDLE, found.Get());
  if (frames == nullptr && frameCount != 0) return E_POINTER;
  if (frameCount > kMaxWriteFrames) return E_INVALIDARG;
  // A push with null data would end the stream: no frames are pushed from here.
  static const BYTE kNoFrames = 0;
  const BYTE* data = frames != nullptr ? static_cast<const BYTE*>(frames) : &kNoFrames;
  return found.Get()->Push(data, static_cast<LONG>(frameCount));
}

extern "C" HRESULT WINAPI WavSourceFeedEndStream(WavSourceFeed* feed) {
  const api::FoundFeed found(feed);
  RETURN_HR_IF_NULL(E_HANDLE, found.Get());
  return found.Get()->Push(nullptr, 0);
}

extern "C" HRESULT WINAPI WavSourceFeedSetFormat(WavSourceFeed* feed, const WAVEFORMATEX* format) {
  const api::FoundFeed found(feed);
  RETURN_HR_IF_NULL(E_HANDLE, found.Get());
  return SetWaveFormat(found.Get(), format);
}

extern "C" HRESULT WINAPI WavSourceFeedClose(WavSourceFeed* feed) {
  IWavSourcePush* removed = api::RemoveFeed(feed);
  RETURN_HR_IF_NULL(E_HANDLE, removed);
  removed->Release();
  return S_OK;
}

extern "C" HRESULT WINAPI WavSourceDeviceCount(UINT32* count) {
  RETURN_HR_IF_NULL(E_POINTER, count);
  // Device 1 needs no registration; the others count on from it, up to the count
  // registered in either view.
  UINT32 devices = 1;
  for (; devices < feed::kMaxDevices; ++devices) {
    const HRESULT next = DeviceNumberAvailable(devices + 1);
    if (next == HRESULT_FROM_WIN32(ERROR_DEV_NOT_EXIST)) break;
    RETURN_IF_FAILED(next);
  }
  *count = devices;
  return S_OK;
}
