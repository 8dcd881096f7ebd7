// The graph a capture program builds around the Wav Source Device: the device
// found by the system device enumerator among the audio capture devices by its
// friendly name, put in a filter graph, and, once the program has chosen its
// format (IAMStreamConfig) and buffers (IAMBufferNegotiation), connected by the
// capture graph builder's RenderStream into a Sample Grabber, whose callback sees
// every sample, and a renderer.
#pragma once

#include <cstdint>
#include <string>

#include "com_ptr.h"
#include "platform.h"
// After platform.h: the grabber's interfaces need the SDK's COM declarations.
#include <qedit.h>

inline constexpr wchar_t kCaptureDeviceName[] = L"Wav Source Device";
// The name capture programs find device `number` by: "Wav Source Device",
// "Wav Source Device 2", ...
std::wstring CaptureDeviceName(uint32_t number);

struct FoundDevices {
  ComPtr<IBaseFilter> device;  // the first one of that name
  int found = 0;               // how many of that name there were
  std::string names;           // every capture device's name, quoted
};
// The audio capture devices, and the one named `name` among them, bound.
FoundDevices FindCaptureDevice(const wchar_t* name);

struct CaptureGraph {
  // The graph with the device in it, and the interfaces of its capture pin. On
  // failure, `failed` names the step.
  HRESULT AddDevice(IBaseFilter* device);
  // The grabber and the renderer of class `sink`, `callback` told of every sample,
  // connected to the device by RenderStream in the format and buffers chosen; the
  // grabber takes audio of `subtype` (Wine's refuses IEEE float as PCM).
  HRESULT Render(const CLSID& sink, const wchar_t* sinkName, ISampleGrabberCB* callback,
                 const GUID& subtype = MEDIASUBTYPE_PCM);
  // Everything it holds released, its reference to the device too (the callback
  // let go first).
  void Release();

  ComPtr<IGraphBuilder> graph;
  ComPtr<ICaptureGraphBuilder2> builder;
  ComPtr<IBaseFilter> device;
  ComPtr<IAMStreamConfig> config;
  ComPtr<IAMBufferNegotiation> negotiation;
  ComPtr<IBaseFilter> grabberFilter;
  ComPtr<IBaseFilter> sink;
  ComPtr<ISampleGrabber> grabber;
  ComPtr<IMediaControl> control;
  std::string failed;
};
