#include "wavsource/wav_source_filter.h"

#include <new>

#include "base/section_lock.h"
#include "wavsource/wav_source_stream.h"

namespace {

// Reserved room for a payload this filter does not write.
constexpr LONG kPayloadSizeMax = 32;

}  // namespace

WavSourceFilter::WavSourceFilter(IUnknown* outer, HRESULT* result)
    : SourceFilterBase(outer, CLSID_WavSourceFilter) {
  SectionLock lock(&stateSection);
  FilterPin** array = new (std::nothrow) FilterPin*[1];
  if (array == nullptr) {
    *result = E_OUTOFMEMORY;
  } else {
    array[0] = nullptr;
    pins = array;
    auto* pin = new (std::nothrow) WavSourceStream(result, this, WS_TEXT("Wav Source Stream"));
    if (pin == nullptr) {
      *result = E_OUTOFMEMORY;
    } else if (FAILED(*result)) {
      // It never joined the pin array, so nothing else would delete it.
      DeletePin(pin);
    }
    // On success joining replaced our array by one holding the pin; otherwise ours
    // is still installed and empty.
    if (pinCount == 0) {
      delete[] array;
      pins = nullptr;
    }
  }
}

WavSourceFilter::~WavSourceFilter() = default;

STDMETHODIMP WavSourceFilter::InnerQueryInterface(REFIID riid, void** ppv) {
  SectionLock lock(&stateSection);
  if (IsEqualGUID(riid, IID_IWavSourcePush)) return HandOut<IWavSourcePush>(this, ppv);
  if (IsEqualGUID(riid, IID_IPersistStream)) return HandOut<IPersistStream>(this, ppv);
  return SourceFilterBase::InnerQueryInterface(riid, ppv);
}

STDMETHODIMP WavSourceFilter::Push(const BYTE* data, LONG blockCount) {
  // No lock: a push waits only for the pin's own lock.
  auto* pin = static_cast<SourceStreamBase*>(pins != nullptr ? pins[0] : nullptr);
  return pin != nullptr ? pin->DeliverBlocks(data, blockCount) : E_FAIL;
}

STDMETHODIMP WavSourceFilter::SetFormat(const AM_MEDIA_TYPE* type) {
  auto* pin = static_cast<SourceStreamBase*>(pins != nullptr ? pins[0] : nullptr);
  return pin != nullptr ? pin->SetFormat(type) : E_FAIL;
}

STDMETHODIMP WavSourceFilter::GetState(DWORD timeout, FILTER_STATE* current) {
  // A host that waits for the graph to run before its first push would otherwise
  // wait for ever.
  return LiveSourceState(timeout, current);
}

STDMETHODIMP WavSourceFilter::GetClassID(CLSID* classId) { return FilterBase::GetClassID(classId); }

LONG WavSourceFilter::PayloadSizeMax() { return kPayloadSizeMax; }

UnknownBase* CreateWavSourceFilter(IUnknown* outer, HRESULT* result) {
  auto* filter = new (std::nothrow) WavSourceFilter(outer, result);
  if (filter == nullptr) *result = E_OUTOFMEMORY;
  return filter;
}
