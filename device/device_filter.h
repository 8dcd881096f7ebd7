// The capture device, "Wav Source Device" (and "Wav Source Device 2" ... when
// several are registered): a live source in the audio capture category whose one
// pin delivers what the device feed of its number writes into that device's shared
// section, or silence. One class serves every number: the system device
// enumerator tells a device its number through IPersistPropertyBag::Load, before
// anything else; a device created without a bag is device 1. It maps its section
// on first need (and, when that fails, runs on with silence); from then on its
// number is fixed.
//
// Locks: numberLock guards the number and the mapping of the section; it is taken
// after the state lock where both are, and held only while they are read or set.
#pragma once

#include "feed/device_names.h"
#include "feed/feed_format.h"
#include "feed/section_view.h"
#include "filter/source_filter_base.h"

class DeviceStream;

class WavSourceDevice : public IAMFilterMiscFlags,
                        public IWavSourceDeviceStatus2,
                        public IWavSourceDeviceNumber,
                        public IPersistPropertyBag,
                        public SourceFilterBase {
 public:
  // A constructed object even when result holds a failure: the caller releases it.
  WavSourceDevice(IUnknown* outer, HRESULT* result);

  WS_FORWARD_UNKNOWN_TO_OWNER
  STDMETHODIMP InnerQueryInterface(REFIID riid, void** ppv) override;

  // IMediaFilter: a live source. Pause and Run answer S_OK; GetState answers
  // VFW_S_CANT_CUE while paused; Stop joins the streaming thread.
  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP GetState(DWORD timeout, FILTER_STATE* state) override;
  STDMETHODIMP SetSyncSource(IReferenceClock* clock) override;
  // IAMFilterMiscFlags
  STDMETHODIMP_(ULONG) GetMiscFlags() override;
  // IWavSourceDeviceStatus, IWavSourceDeviceStatus2
  STDMETHODIMP GetCounts(WavSourceDeviceCounts* counts) override;
  STDMETHODIMP GetConversionCounts(WavSourceDeviceConversionCounts* counts) override;
  // IWavSourceDeviceNumber: the number chosen, as a bag's would be, once it is
  // known to be registered.
  STDMETHODIMP SetDeviceNumber(LONG number) override;
  STDMETHODIMP GetDeviceNumber(LONG* number) override;
  // IPersistPropertyBag: Load takes the number from the bag (none: device 1); a
  // value that is not a whole number gives DISP_E_TYPEMISMATCH, one outside 1 ..
  // kMaxDevices HRESULT_FROM_WIN32(ERROR_DEV_NOT_EXIST). Nothing to save.
  STDMETHODIMP GetClassID(CLSID* classId) override;
  STDMETHODIMP InitNew() override;
  STDMETHODIMP Load(IPropertyBag* bag, IErrorLog* log) override;
  STDMETHODIMP Save(IPropertyBag* bag, BOOL clearDirty, BOOL saveAll) override;

  // The feed's format, or the last one the section kept; false when there is
  // none (or no section).
  bool FeedFormatNow(feed::FeedFormat* format);
  // The section's memory, mapped on the first call; null when it could not be.
  void* Section();
  // The device's names, for the events of its reader slots.
  const feed::DeviceNames& Names() const { return names; }

 protected:
  ~WavSourceDevice() override;

 private:
  DeviceStream* Stream();
  // Becomes device `number` (in range): VFW_E_NOT_STOPPED unless stopped,
  // VFW_E_WRONG_STATE once the section of another number is mapped.
  HRESULT UseNumber(uint32_t number);

  CRITICAL_SECTION numberLock;
  // Fixed once the section is mapped, which Section() does under numberLock.
  feed::DeviceNames names;
  SectionView section;
};

// The creation function of the module's table row.
UnknownBase* CreateWavSourceDevice(IUnknown* outer, HRESULT* result);
