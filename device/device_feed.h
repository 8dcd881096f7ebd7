// The producer's side of the capture device: a plain COM object (not a filter)
// that takes IWavSourcePush calls and writes the audio into the shared section of
// one device (device 1 unless it chose another first), where every running
// device of that number in the session reads it. The first SetFormat claims the
// device for this object until it is released (or its process ends); a second
// live feed of that device is refused with HRESULT_FROM_WIN32(ERROR_BUSY).
//
// Locks: feedLock serialises SetFormat, Push and the choice of the device, which
// may come from any thread; a push holds it while it paces.
#pragma once

#include "base/unknown_base.h"
#include "feed/device_names.h"
#include "feed/feed_claim.h"
#include "feed/feed_pace.h"
#include "feed/feed_writer.h"
#include "feed/section_view.h"
#include "feed/wake_events.h"

class WavSourceDeviceFeed : public IWavSourcePush,
                            public IWavSourceDeviceNumber,
                            public UnknownBase {
 public:
  explicit WavSourceDeviceFeed(IUnknown* outer);

  // The device this feed writes to, chosen before SetFormat claims one: S_OK;
  // HRESULT_FROM_WIN32(ERROR_DEV_NOT_EXIST) for a number that is not registered
  // (device 1 always is); VFW_E_WRONG_STATE for another number once a device is
  // claimed, which stays this feed's until it is released. For callers without COM.
  HRESULT ChooseDevice(uint32_t number);
  uint32_t DeviceNumber();

  WS_FORWARD_UNKNOWN_TO_OWNER
  STDMETHODIMP InnerQueryInterface(REFIID riid, void** ppv) override;

  // IWavSourcePush
  STDMETHODIMP Push(const BYTE* data, LONG blockCount) override;
  STDMETHODIMP SetFormat(const AM_MEDIA_TYPE* type) override;
  // IWavSourceDeviceNumber: ChooseDevice and DeviceNumber.
  STDMETHODIMP SetDeviceNumber(LONG number) override;
  STDMETHODIMP GetDeviceNumber(LONG* number) override;

 protected:
  ~WavSourceDeviceFeed() override;

 private:
  // Writes whole frames, waking the running devices after each slice and pacing
  // between slices; S_OK when a device runs, S_FALSE when none does.
  HRESULT WriteAndPace(const BYTE* data, ULONGLONG bytes);
  // Wakes the running devices; whether there are any.
  bool WakeDevices();

  CRITICAL_SECTION feedLock;
  feed::DeviceNames device;
  FeedClaim claim;
  SectionView section;
  feed::FeedWriter* writer = nullptr;  // once the feed holds the section
  feed::FeedPace pace;
  feed::WakeSet wake;
  bool hasFormat = false;
};

// The creation function of the module's table row.
UnknownBase* CreateWavSourceDeviceFeed(IUnknown* outer, HRESULT* result);
