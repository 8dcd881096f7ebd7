// The capture device, "Wav Source Device": a live source in the audio capture
// category whose one pin delivers what the device feed of the session writes into
// the shared section, or silence. It maps the section when it is created (and,
// when that fails, runs on with silence).
#pragma once

#include "feed/feed_format.h"
#include "feed/section_view.h"
#include "filter/source_filter_base.h"

class DeviceStream;

class WavSourceDevice : public IAMFilterMiscFlags,
                        public IWavSourceDeviceStatus,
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
  // IWavSourceDeviceStatus
  STDMETHODIMP GetCounts(WavSourceDeviceCounts* counts) override;

  // The feed's format, or the last one the section kept; false when there is
  // none (or no section).
  bool FeedFormatNow(feed::FeedFormat* format);
  // The section's memory, or null when it could not be mapped.
  void* Section() { return section.Memory(); }

 protected:
  ~WavSourceDevice() override;

 private:
  DeviceStream* Stream();

  SectionView section;
};

// The creation function of the module's table row.
UnknownBase* CreateWavSourceDevice(IUnknown* outer, HRESULT* result);
