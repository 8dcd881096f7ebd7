// Ours: the producer feeds the Wav Source Device Feed; the capture program records
// from the Wav Source Device as capture programs do, through a graph of the
// platform's own graph manager that keeps its own clock, and notes in a Sample
// Grabber's callback, on the device's streaming thread, when each block arrives.
// A converting round's producer pushes 44.1 kHz and its capture program asks for
// 48 kHz, as a capture program asks for a format.
#include <cstdio>
#include <initializer_list>

#include "audio_format.h"
#include "bench_roles.h"
#include "bench_table.h"
#include "com_ptr.h"
#include "graph_objects.h"
#include "push_graph.h"
// After platform.h: the grabber's interfaces need the SDK's COM declarations.
#include <qedit.h>

namespace bench {
namespace {

constexpr char kProducer[] = "feed producer";
constexpr char kCapture[] = "capture";
// How long the capture graph may take to run, and its first buffer to come.
constexpr DWORD kStartMs = 20000;

// Lives as long as the graph that calls it: its references are not what ends it.
class GrabberCallback final : public ISampleGrabberCB {
 public:
  GrabberCallback(const SharedTable& table, HANDLE attached)
      : table_(table), attached_(attached), log_(table, meter_) {}

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_ISampleGrabberCB)) {
      *ppv = static_cast<ISampleGrabberCB*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }

  // On the device's streaming thread, as the sample is on its way downstream.
  STDMETHODIMP SampleCB(double, IMediaSample* sample) override {
    const int64_t now = Counter();
    if (!metered_) {
      // The first buffer comes before the producer starts: the thread is found then.
      meter_.AttachToCurrentThread(table_.Header()->serverPid);
      table_.Header()->linuxThread = meter_.FoundLinuxThread() ? 1 : 0;
      metered_ = true;
      SetEvent(attached_);
    }
    BYTE* data = nullptr;
    if (sample->GetPointer(&data) == S_OK && data != nullptr) {
      log_.Arrived(data, static_cast<uint32_t>(sample->GetActualDataLength()) / kFrameBytes, now);
    }
    return S_OK;
  }
  STDMETHODIMP BufferCB(double, BYTE*, LONG) override { return E_NOTIMPL; }

 private:
  const SharedTable& table_;
  const HANDLE attached_;
  ThreadMeter meter_;
  ArrivalLog log_;
  bool metered_ = false;
};

// The graph, from its making to its stop; what it holds goes with it.
class CaptureGraph {
 public:
  ~CaptureGraph() {
    if (control_) control_->Stop();
  }

  bool Run(const SharedTable& table, GrabberCallback* callback) {
    TableHeader* header = table.Header();
    ComPtr<IBaseFilter> grabberFilter, renderer;
    if (!Ok(CoCreateInstance(CLSID_WavSourceDevice, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             device_.PutVoid()),
            kCapture, "CoCreateInstance(CLSID_WavSourceDevice)")) {
      return false;
    }
    // Before it streams: from here on its own code's allocations are counted.
    header->redirected = import_counter::CountCallsOf(GetModuleHandleW(L"wavsource.dll"));
    if (!Ok(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                             graph_.PutVoid()),
            kCapture, "CoCreateInstance(CLSID_FilterGraph)") ||
        !Ok(CoCreateInstance(kSampleGrabberClass, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             grabberFilter.PutVoid()),
            kCapture, "CoCreateInstance(Sample Grabber)") ||
        !Ok(graph_->AddFilter(device_.Get(), L"Wav Source Device"), kCapture,
            "AddFilter(device)") ||
        !Ok(graph_->AddFilter(grabberFilter.Get(), L"Sample Grabber"), kCapture,
            "AddFilter(Sample Grabber)")) {
      return false;
    }
    if (header->renderer != 0 &&
        (!Ok(CoCreateInstance(kNullRendererClass, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                              renderer.PutVoid()),
             kCapture, "CoCreateInstance(Null Renderer)") ||
         !Ok(graph_->AddFilter(renderer.Get(), L"Null Renderer"), kCapture,
             "AddFilter(Null Renderer)"))) {
      return false;
    }
    ComPtr<ISampleGrabber> grabber;
    if (!Ok(grabberFilter.As(&grabber, IID_ISampleGrabber), kCapture, "QueryInterface(grabber)") ||
        !Ok(grabber->SetBufferSamples(FALSE), kCapture, "SetBufferSamples") ||
        !Ok(grabber->SetCallback(callback, 0), kCapture, "SetCallback")) {
      return false;
    }
    ComPtr<IPin> deviceOut, grabberIn, grabberOut, rendererIn;
    if (!Ok(device_->FindPin(L"1", deviceOut.Put()), kCapture, "FindPin(\"1\")")) return false;
    grabberIn = FindPin(grabberFilter.Get(), PINDIR_INPUT);
    grabberOut = FindPin(grabberFilter.Get(), PINDIR_OUTPUT);
    if (renderer) rendererIn = FindPin(renderer.Get(), PINDIR_INPUT);
    if (!grabberIn || !grabberOut || (renderer && !rendererIn)) {
      std::fprintf(stderr, "error: %s: a pin is missing\n", kCapture);
      return false;
    }
    // In the device's first offer: 48,000 Hz 16-bit stereo, 10 ms buffers. The
    // converting round asks for it as capture programs ask for a format, before
    // connecting: the feed's 44,100 Hz then goes through the rate conversion.
    if (header->converting != 0 && !ChooseFormat(deviceOut.Get())) return false;
    if (!Ok(graph_->ConnectDirect(deviceOut.Get(), grabberIn.Get(), nullptr), kCapture,
            "ConnectDirect(device, grabber)") ||
        (renderer && !Ok(graph_->ConnectDirect(grabberOut.Get(), rendererIn.Get(), nullptr),
                         kCapture, "ConnectDirect(grabber, renderer)"))) {
      return false;
    }
    ComPtr<IMediaFilter> graphFilter;
    if (!Ok(graph_.As(&graphFilter, IID_IMediaFilter), kCapture, "QueryInterface(IMediaFilter)") ||
        !Ok(graph_.As(&control_, IID_IMediaControl), kCapture, "QueryInterface(IMediaControl)")) {
      return false;
    }
    if (header->graphClock == 0 &&
        !Ok(graphFilter->SetSyncSource(nullptr), kCapture, "SetSyncSource(NULL)")) {
      return false;
    }
    if (!Ok(control_->Run(), kCapture, "IMediaControl::Run")) return false;
    OAFilterState state = State_Stopped;
    const HRESULT hr = control_->GetState(kStartMs, &state);
    if (FAILED(hr) || hr == VFW_S_STATE_INTERMEDIATE || state != State_Running) {
      std::fprintf(stderr, "error: %s: the graph is not running: 0x%08lX\n", kCapture,
                   static_cast<unsigned long>(hr));
      return false;
    }
    // With the graph's own clock, as the graph chose it when it ran.
    ComPtr<IReferenceClock> clock;
    header->hadClock = graphFilter->GetSyncSource(clock.Put()) == S_OK && clock ? 1 : 0;
    ComPtr<IAMBufferNegotiation> negotiation;
    ALLOCATOR_PROPERTIES buffers{};
    if (!Ok(deviceOut.As(&negotiation, IID_IAMBufferNegotiation), kCapture,
            "QueryInterface(IAMBufferNegotiation)") ||
        !Ok(negotiation->GetAllocatorProperties(&buffers), kCapture, "GetAllocatorProperties")) {
      return false;
    }
    header->bufferBytes = static_cast<uint32_t>(buffers.cbBuffer);
    header->bufferCount = static_cast<uint32_t>(buffers.cBuffers);
    return true;
  }

  // The device's counts and its conversion's; the graph stops after.
  bool ReadCounts(TableHeader* header) {
    ComPtr<IWavSourceDeviceStatus2> status;
    return Ok(device_.As(&status, IID_IWavSourceDeviceStatus2), kCapture,
              "QueryInterface(IWavSourceDeviceStatus2)") &&
           Ok(status->GetCounts(&header->device), kCapture, "GetCounts") &&
           Ok(status->GetConversionCounts(&header->conversion), kCapture, "GetConversionCounts");
  }

 private:
  // The connection's format, 48,000 Hz 16-bit stereo, set through the pin's
  // IAMStreamConfig while it is not connected.
  static bool ChooseFormat(IPin* deviceOut) {
    ComPtr<IAMStreamConfig> config;
    if (!Ok(deviceOut->QueryInterface(IID_IAMStreamConfig, config.PutVoid()), kCapture,
            "QueryInterface(IAMStreamConfig)")) {
      return false;
    }
    const AudioFormat format = Pcm16Format(kRate, 2);
    AM_MEDIA_TYPE type = format.MediaType();
    return Ok(config->SetFormat(&type), kCapture, "IAMStreamConfig::SetFormat");
  }

  ComPtr<IBaseFilter> device_;
  ComPtr<IGraphBuilder> graph_;
  ComPtr<IMediaControl> control_;
};

// The capture program, its graph running until the parent says stop.
int Capture(const SharedTable& table) {
  const HANDLE ready = NamedEvent(kReadyName);
  const HANDLE stop = NamedEvent(kStopName);
  const HANDLE attached = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  int result = 1;
  if (ready == nullptr || stop == nullptr || attached == nullptr) {
    PrintLastError(kCapture, "CreateEvent");
  } else {
    GrabberCallback callback(table, attached);
    CaptureGraph graph;
    if (graph.Run(table, &callback)) {
      const DWORD bound = table.Header()->blocks * 10 + 120000;
      if (WaitForSingleObject(attached, kStartMs) != WAIT_OBJECT_0) {
        std::fprintf(stderr, "error: %s: no buffer came from the device\n", kCapture);
      } else if (!SetEvent(ready)) {
        PrintLastError(kCapture, "SetEvent(ready)");
      } else if (WaitForSingleObject(stop, bound) != WAIT_OBJECT_0) {
        std::fprintf(stderr, "error: %s: the parent did not say stop\n", kCapture);
      } else if (graph.ReadCounts(table.Header())) {
        result = 0;
      }
    }
  }
  for (HANDLE h : {ready, stop, attached}) {
    if (h != nullptr) CloseHandle(h);
  }
  return result;
}

int Produce(const SharedTable& table) {
  ComPtr<IWavSourcePush> feed;
  if (!Ok(CoCreateInstance(CLSID_WavSourceDeviceFeed, nullptr, CLSCTX_INPROC_SERVER,
                           IID_IWavSourcePush, feed.PutVoid()),
          kProducer, "CoCreateInstance(CLSID_WavSourceDeviceFeed)")) {
    return 1;
  }
  TableHeader* header = table.Header();
  const AudioFormat format = Pcm16Format(header->converting != 0 ? kConvertingRate : kRate, 2);
  const AM_MEDIA_TYPE type = format.MediaType();
  if (!Ok(feed->SetFormat(&type), kProducer, "SetFormat")) return 1;
  HRESULT failed = S_OK;
  PushInRealTime(table, [&](const BYTE* block, uint32_t frames) {
    const HRESULT hr = feed->Push(block, frames);
    if (hr == S_OK) {
      ++header->pushedRunning;
    } else if (hr == S_FALSE) {
      ++header->pushedNone;
    } else {
      failed = hr;
    }
    return hr == S_OK || hr == S_FALSE;
  });
  if (!Ok(failed, kProducer, "Push")) return 1;
  return Ok(feed->Push(nullptr, 0), kProducer, "Push(NULL, 0)") ? 0 : 1;
}

// COM for the role's thread and the graph's own, in the multithreaded apartment.
template <typename Role>
int WithCom(const char* what, Role role) {
  return WithTable(what, [&](const SharedTable& table) {
    if (!Ok(CoInitializeEx(nullptr, COINIT_MULTITHREADED), what, "CoInitializeEx")) return 1;
    const int result = role(table);
    CoUninitialize();
    return result;
  });
}

}  // namespace

int RunFeedProducer() { return WithCom(kProducer, Produce); }
int RunCapture() { return WithCom(kCapture, Capture); }

}  // namespace bench
