// A C++ host program of the package: creates the registered filter, sets a PCM
// format, connects it to the Null Renderer in a graph without a clock, runs the
// graph, pushes a few blocks, ends the stream and waits for EC_COMPLETE with a
// bound. Exit code 0 only when every step succeeded.
#include <windows.h>
#include <dshow.h>

#include <cstdio>
#include <vector>

#include "wav_source_push.h"

namespace {

// {C1F400A4-3F08-11d3-9F0B-006008039E37}, which the SDK headers do not name.
const CLSID kNullRendererClsid = {
    0xc1f400a4, 0x3f08, 0x11d3, {0x9f, 0x0b, 0x00, 0x60, 0x08, 0x03, 0x9e, 0x37}};

constexpr int kPushes = 50;
constexpr LONG kFramesPerPush = 441;  // 10 ms at 44.1 kHz
// Twenty times the length of the audio, which is 50 * 10 ms = 500 ms. Without a clock the graph
// need not take even that long, so the bound is only met when completion does not come.
constexpr long kCompletionTimeoutMs = 10000;

// One reference, released when the holder goes.
template <typename T>
class Ref {
 public:
  Ref() = default;
  // Not copyable: a copy would hold the same pointer without a reference of its own, and both
  // destructors would release it.
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() {
    if (p_ != nullptr) p_->Release();
  }
  // Hands out the address of the pointer for a call that fills it with a reference. Whatever is
  // already held is not released first, so use it only on an empty holder.
  T** Put() { return &p_; }
  // The same for calls that take void**, such as CoCreateInstance and QueryInterface. The IID
  // passed along must match T, since the cast hides a mismatch from the compiler.
  void** PutVoid() { return reinterpret_cast<void**>(&p_); }
  T* operator->() const { return p_; }
  // Lends the pointer without adding a reference, so it is good only while the holder lives.
  T* Get() const { return p_; }

 private:
  T* p_ = nullptr;
};

// Takes S_FALSE and other success codes as success. Where only S_OK will do, as for the pushes of
// audio, the caller compares the result itself.
bool Ok(HRESULT hr, const char* what) {
  if (SUCCEEDED(hr)) return true;
  std::fprintf(stderr, "cpp_host: %s failed: 0x%08lX\n", what, static_cast<unsigned long>(hr));
  return false;
}

// The filter's first pin of this direction.
HRESULT FirstPin(IBaseFilter* filter, PIN_DIRECTION direction, IPin** out) {
  Ref<IEnumPins> pins;
  HRESULT hr = filter->EnumPins(pins.Put());
  if (FAILED(hr)) return hr;
  // A plain pointer, not a Ref, because its reference either passes to the caller or is released
  // at the end of the round.
  IPin* pin = nullptr;
  while (pins->Next(1, &pin, nullptr) == S_OK) {
    PIN_DIRECTION d;
    if (SUCCEEDED(pin->QueryDirection(&d)) && d == direction) {
      *out = pin;
      // The caller now owns the pin's reference, while the enumerator is released by its holder on
      // this and every other return.
      return S_OK;
    }
    pin->Release();
  }
  return VFW_E_NOT_FOUND;
}

int Stream() {
  // The holders release in the reverse order of declaration, so the graph's interfaces go before
  // the graph, and the source goes last. An early return needs no cleanup code for this reason.
  Ref<IBaseFilter> source;
  Ref<IWavSourcePush> push;
  if (!Ok(CoCreateInstance(CLSID_WavSourceFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                           source.PutVoid()),
          "CoCreateInstance(CLSID_WavSourceFilter)") ||
      !Ok(source->QueryInterface(IID_IWavSourcePush, push.PutVoid()),
          "QueryInterface(IWavSourcePush)")) {
    return 1;
  }

  // 4 bytes per frame come from 2 channels * 16 bits / 8, and the byte rate is 44100 * 4 = 176400.
  WAVEFORMATEX wave = {WAVE_FORMAT_PCM, 2, 44100, 44100 * 4, 4, 16, 0};
  AM_MEDIA_TYPE type = {};
  type.majortype = MEDIATYPE_Audio;
  type.subtype = MEDIASUBTYPE_PCM;
  type.bFixedSizeSamples = TRUE;
  type.lSampleSize = wave.nBlockAlign;
  type.formattype = FORMAT_WaveFormatEx;
  type.cbFormat = sizeof wave;
  // Points at the local above, so wave must outlive the use of type and nothing may free the
  // block.
  type.pbFormat = reinterpret_cast<BYTE*>(&wave);
  if (!Ok(push->SetFormat(&type), "IWavSourcePush::SetFormat")) return 1;

  Ref<IGraphBuilder> graph;
  Ref<IBaseFilter> renderer;
  Ref<IPin> output, input;
  Ref<IMediaFilter> graphFilter;
  Ref<IMediaControl> control;
  Ref<IMediaEvent> events;
  // The || chain stops at the first failure, so no step uses a pointer that an earlier one failed
  // to fill. Both filters must be in the graph before ConnectDirect, and SetSyncSource(nullptr)
  // comes before Run, so that rendering is not paced by a clock.
  if (!Ok(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                           graph.PutVoid()),
          "CoCreateInstance(CLSID_FilterGraph)") ||
      !Ok(CoCreateInstance(kNullRendererClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                           renderer.PutVoid()),
          "CoCreateInstance(Null Renderer)") ||
      !Ok(graph->AddFilter(source.Get(), L"Wav Source Filter"), "AddFilter(source)") ||
      !Ok(graph->AddFilter(renderer.Get(), L"Null Renderer"), "AddFilter(Null Renderer)") ||
      !Ok(FirstPin(source.Get(), PINDIR_OUTPUT, output.Put()), "finding the output pin") ||
      !Ok(FirstPin(renderer.Get(), PINDIR_INPUT, input.Put()), "finding the input pin") ||
      !Ok(graph->ConnectDirect(output.Get(), input.Get(), nullptr), "ConnectDirect") ||
      !Ok(graph->QueryInterface(IID_IMediaFilter, graphFilter.PutVoid()),
          "QueryInterface(IMediaFilter)") ||
      !Ok(graphFilter->SetSyncSource(nullptr), "IMediaFilter::SetSyncSource(NULL)") ||
      !Ok(graph->QueryInterface(IID_IMediaControl, control.PutVoid()),
          "QueryInterface(IMediaControl)") ||
      !Ok(graph->QueryInterface(IID_IMediaEvent, events.PutVoid()),
          "QueryInterface(IMediaEvent)") ||
      !Ok(control->Run(), "IMediaControl::Run")) {
    // Nothing to stop here, as Run is the last link of the chain: any return at this point means
    // it did not succeed.
    return 1;
  }

  // Silence is audio enough: the renderer takes any bytes.
  const std::vector<BYTE> block(static_cast<size_t>(kFramesPerPush) * wave.nBlockAlign);
  int status = 0;
  // From here on failures set the status instead of returning, so that control reaches Stop below
  // with the graph running.
  for (int i = 0; i < kPushes && status == 0; ++i) {
    const HRESULT hr = push->Push(block.data(), kFramesPerPush);
    if (hr != S_OK) {
      std::fprintf(stderr, "cpp_host: push %d returned 0x%08lX\n", i, static_cast<unsigned long>(hr));
      status = 1;
    }
  }
  long code = 0;
  // Skipped after a failed push. The null block with zero frames ends the stream, without which
  // the wait could only run into its bound, and that comes back as E_ABORT.
  if (status == 0 && (!Ok(push->Push(nullptr, 0), "end-of-stream push") ||
                      !Ok(events->WaitForCompletion(kCompletionTimeoutMs, &code),
                          "IMediaEvent::WaitForCompletion"))) {
    status = 1;
  }
  // The wait also succeeds when the graph ends through an abort, so the event code decides.
  if (status == 0 && code != EC_COMPLETE) {
    std::fprintf(stderr, "cpp_host: the graph ended with event 0x%lX\n", code);
    status = 1;
  }
  if (!Ok(control->Stop(), "IMediaControl::Stop")) status = 1;
  if (status == 0) {
    std::printf("cpp_host: %d pushes of %ld frames, then EC_COMPLETE\n", kPushes, kFramesPerPush);
  }
  return status;
}

}  // namespace

int main() {
  if (!Ok(CoInitializeEx(nullptr, COINIT_MULTITHREADED), "CoInitializeEx")) return 1;
  // The holders inside Stream are gone when it returns, so no interface is released after
  // CoUninitialize.
  const int status = Stream();
  CoUninitialize();
  return status;
}
