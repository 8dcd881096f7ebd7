// What a push costs over the work it cannot avoid, measured side by side in one
// run: a push of one block of audio through the filter into a downstream pin that
// takes every sample, against the allocator's own GetBuffer/Release cycle and the
// copy of the bytes. The ratios are the figures to watch.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "base/media_type.h"
#include "com_ptr.h"
#include "module/module_entry.h"
#include "platform/memory_allocator.h"
#include "test_source.h"

namespace {

// A downstream pin that takes every sample and keeps nothing.
class NullSink : public IPin, public IMemInputPin {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (IsEqualGUID(riid, IID_IMemInputPin)) {
      *ppv = static_cast<IMemInputPin*>(this);
    } else if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IPin)) {
      *ppv = static_cast<IPin*>(this);
    } else {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP Connect(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  STDMETHODIMP ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override { return S_OK; }
  STDMETHODIMP Disconnect() override { return S_OK; }
  STDMETHODIMP ConnectedTo(IPin**) override { return E_NOTIMPL; }
  STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  STDMETHODIMP QueryPinInfo(PIN_INFO*) override { return E_NOTIMPL; }
  STDMETHODIMP QueryDirection(PIN_DIRECTION* dir) override {
    *dir = PINDIR_INPUT;
    return S_OK;
  }
  STDMETHODIMP QueryId(LPWSTR*) override { return E_NOTIMPL; }
  STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE*) override { return S_OK; }
  STDMETHODIMP EnumMediaTypes(IEnumMediaTypes**) override { return E_NOTIMPL; }
  STDMETHODIMP QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
  STDMETHODIMP EndOfStream() override { return S_OK; }
  STDMETHODIMP BeginFlush() override { return S_OK; }
  STDMETHODIMP EndFlush() override { return S_OK; }
  STDMETHODIMP NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }
  STDMETHODIMP GetAllocator(IMemAllocator**) override { return VFW_E_NO_ALLOCATOR; }
  STDMETHODIMP NotifyAllocator(IMemAllocator*, BOOL) override { return S_OK; }
  STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
  STDMETHODIMP Receive(IMediaSample*) override { return S_OK; }
  STDMETHODIMP ReceiveMultiple(IMediaSample**, LONG, LONG* done) override {
    *done = 0;
    return E_NOTIMPL;
  }
  STDMETHODIMP ReceiveCanBlock() override { return S_FALSE; }
};

// 44.1 kHz 16-bit stereo: 4 bytes a frame; the argument is frames per push.
void BM_Push(benchmark::State& state) {
  platform::RegisterMemoryAllocator();
  ComPtr<IClassFactory> factory;
  DllGetClassObject(CLSID_WavSourceFilter, IID_IClassFactory, factory.PutVoid());
  ComPtr<IBaseFilter> filter;
  factory->CreateInstance(nullptr, IID_IBaseFilter, filter.PutVoid());
  ComPtr<IWavSourcePush> push;
  filter->QueryInterface(IID_IWavSourcePush, push.PutVoid());
  const MediaType type = PcmType(44100, 2, 16);
  push->SetFormat(&type);
  ComPtr<IPin> pin;
  filter->FindPin(WS_TEXT("1"), pin.Put());
  NullSink sink;
  if (pin->Connect(static_cast<IPin*>(&sink), nullptr) != S_OK || filter->Pause() != S_OK) {
    state.SkipWithError("the filter did not connect");
    return;
  }
  const LONG frames = static_cast<LONG>(state.range(0));
  std::vector<BYTE> data(static_cast<size_t>(frames) * 4, 0x5a);
  for (auto _ : state) benchmark::DoNotOptimize(push->Push(data.data(), frames));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * frames * 4);
  filter->Stop();
  pin->Disconnect();
}

// The floor: one buffer from the same allocator, filled and given back.
void BM_AllocatorAndCopy(benchmark::State& state) {
  platform::RegisterMemoryAllocator();
  ComPtr<IMemAllocator> allocator;
  CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                   allocator.PutVoid());
  ALLOCATOR_PROPERTIES request = {1, 176400, 1, 0};
  ALLOCATOR_PROPERTIES granted{};
  allocator->SetProperties(&request, &granted);
  allocator->Commit();
  const size_t bytes = static_cast<size_t>(state.range(0)) * 4;
  std::vector<BYTE> data(bytes, 0x5a);
  for (auto _ : state) {
    IMediaSample* sample = nullptr;
    allocator->GetBuffer(&sample, nullptr, nullptr, 0);
    BYTE* buffer = nullptr;
    sample->GetPointer(&buffer);
    std::memcpy(buffer, data.data(), bytes);
    benchmark::ClobberMemory();
    sample->Release();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  allocator->Decommit();
}

// 1 frame, 10 ms, 100 ms and one second of audio a push.
BENCHMARK(BM_Push)->Arg(1)->Arg(441)->Arg(4410)->Arg(44100);
BENCHMARK(BM_AllocatorAndCopy)->Arg(1)->Arg(441)->Arg(4410)->Arg(44100);

}  // namespace

BENCHMARK_MAIN();
