/*
 * Finds an audio capture device by name and builds a DirectShow graph that records from it through
 * a Sample Grabber. FindCaptureDevice yields the filter, AddDevice puts it in a new graph and
 * fetches its pin's format and buffer interfaces, and Render adds the grabber and a renderer and
 * connects them. AddDevice must have succeeded before Render, which uses its graph, builder and
 * device. Each stage runs only while the result is a success, and Step keeps the first failure's
 * text in the shared failed string.
 */
#include "capture_graph.h"

#include <cstdio>
#include <cwchar>

#include "graph_objects.h"

namespace {

// For messages only: each unit outside ASCII becomes one '?', so distinct names can come out
// alike. Matching is done on the wide text.
std::string Narrow(const wchar_t* text) {
  std::string out;
  for (; *text != 0; ++text) out += *text < 128 ? static_cast<char>(*text) : '?';
  return out;
}

// The step's result; a failure names the step.
HRESULT Step(HRESULT hr, const char* what, std::string* failed) {
  // Later failures do not overwrite the first. Success codes other than S_OK pass through
  // unchanged, so results are to be tested with SUCCEEDED.
  if (FAILED(hr) && failed->empty()) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(static_cast<ULONG>(hr)));
    *failed = std::string(what) + " gave " + code;
  }
  return hr;
}

}  // namespace

// Number 1 has the bare name; 3 gives the name followed by " 3".
std::wstring CaptureDeviceName(uint32_t number) {
  std::wstring name = kCaptureDeviceName;
  if (number != 1) name += L" " + std::to_wstring(number);
  return name;
}

FoundDevices FindCaptureDevice(const wchar_t* name) {
  FoundDevices found;
  ComPtr<ICreateDevEnum> devices;
  ComPtr<IEnumMoniker> monikers;
  // Compared with S_OK, not tested with SUCCEEDED: for an empty category CreateClassEnumerator
  // returns S_FALSE, a success code, and no enumerator.
  if (CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                       devices.PutVoid()) != S_OK ||
      devices->CreateClassEnumerator(CLSID_AudioInputDeviceCategory, monikers.Put(), 0) != S_OK) {
    return found;
  }
  ComPtr<IMoniker> moniker;
  while (monikers->Next(1, moniker.Put(), nullptr) == S_OK) {
    ComPtr<IPropertyBag> bag;
    if (moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.PutVoid()) != S_OK) continue;
    VARIANT friendly;
    VariantInit(&friendly);
    if (bag->Read(L"FriendlyName", &friendly, nullptr) == S_OK && friendly.vt == VT_BSTR) {
      // Every readable name is listed, matching or not, so that a caller can show what was there
      // when the wanted device is missing.
      found.names += (found.names.empty() ? "\"" : ", \"") + Narrow(friendly.bstrVal) + "\"";
      // Counts all devices of this name but binds the first alone, so a count above 1 reveals
      // duplicates.
      if (std::wcscmp(friendly.bstrVal, name) == 0 && ++found.found == 1) {
        moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, found.device.PutVoid());
      }
    }
    VariantClear(&friendly);
  }
  return found;
}

HRESULT CaptureGraph::AddDevice(IBaseFilter* captureDevice) {
  device = ComPtr<IBaseFilter>::Copy(captureDevice);
  HRESULT hr = Step(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IGraphBuilder, graph.PutVoid()),
                    "CoCreateInstance(CLSID_FilterGraph)", &failed);
  if (SUCCEEDED(hr)) {
    hr = Step(CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER,
                               IID_ICaptureGraphBuilder2, builder.PutVoid()),
              "CoCreateInstance(CLSID_CaptureGraphBuilder2)", &failed);
  }
  // The builder has to be given the graph before FindInterface and RenderStream, or it would not
  // work on the one the filters are added to.
  if (SUCCEEDED(hr)) hr = Step(builder->SetFiltergraph(graph.Get()), "SetFiltergraph", &failed);
  if (SUCCEEDED(hr)) {
    hr = Step(graph->AddFilter(device.Get(), kCaptureDeviceName), "AddFilter(device)", &failed);
  }
  if (SUCCEEDED(hr)) {
    hr = Step(builder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio, device.Get(),
                                     IID_IAMStreamConfig, config.PutVoid()),
              "FindInterface(IAMStreamConfig)", &failed);
  }
  // Both interfaces are fetched while the pin is still unconnected, which leaves room to set
  // format and buffers before Render; a buffer suggestion has to precede the connection.
  if (SUCCEEDED(hr)) {
    hr = Step(builder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio, device.Get(),
                                     IID_IAMBufferNegotiation, negotiation.PutVoid()),
              "FindInterface(IAMBufferNegotiation)", &failed);
  }
  return hr;
}

HRESULT CaptureGraph::Render(const CLSID& sinkClass, const wchar_t* sinkName,
                             ISampleGrabberCB* callback, const GUID& subtype) {
  HRESULT hr = Step(CoCreateInstance(kSampleGrabberClass, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IBaseFilter, grabberFilter.PutVoid()),
                    "CoCreateInstance(Sample Grabber)", &failed);
  if (SUCCEEDED(hr)) {
    hr = Step(
        CoCreateInstance(sinkClass, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, sink.PutVoid()),
        "CoCreateInstance(the renderer)", &failed);
  }
  if (SUCCEEDED(hr)) {
    hr = Step(graph->AddFilter(grabberFilter.Get(), L"Sample Grabber"), "AddFilter(grabber)",
              &failed);
  }
  if (SUCCEEDED(hr))
    hr = Step(graph->AddFilter(sink.Get(), sinkName), "AddFilter(renderer)", &failed);
  if (SUCCEEDED(hr)) {
    hr = Step(grabberFilter.As(&grabber, IID_ISampleGrabber), "QueryInterface(ISampleGrabber)",
              &failed);
  }
  // With only the major type and subtype set, the grabber leaves rate and channels open. It must
  // be set before RenderStream, since it limits what the grabber's input accepts.
  AM_MEDIA_TYPE audio{};
  audio.majortype = MEDIATYPE_Audio;
  audio.subtype = subtype;
  if (SUCCEEDED(hr)) hr = Step(grabber->SetMediaType(&audio), "SetMediaType", &failed);
  if (SUCCEEDED(hr)) hr = Step(grabber->SetBufferSamples(FALSE), "SetBufferSamples", &failed);
  // Method 0 selects SampleCB, which gets the media sample itself; 1 would select BufferCB.
  if (SUCCEEDED(hr)) hr = Step(grabber->SetCallback(callback, 0), "SetCallback", &failed);
  if (SUCCEEDED(hr)) {
    hr = Step(builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio, device.Get(),
                                    grabberFilter.Get(), sink.Get()),
              "RenderStream", &failed);
  }
  if (SUCCEEDED(hr)) {
    hr = Step(graph.As(&control, IID_IMediaControl), "QueryInterface(IMediaControl)", &failed);
  }
  return hr;
}

void CaptureGraph::Release() {
  // Makes the grabber drop its reference to the callback before the filters go. The test covers a
  // graph whose Render never ran or failed early. The failed text is left in place and can still
  // be read afterwards.
  if (grabber) grabber->SetCallback(nullptr, 0);
  config.Reset(), negotiation.Reset(), control.Reset();
  grabber.Reset(), grabberFilter.Reset(), sink.Reset(), builder.Reset(), graph.Reset();
  device.Reset();
}
