/*
 * Builds and runs a small filter graph around a given source. Start sets the format through the
 * source's push interface before any pin is connected, then adds source and renderer to a new
 * graph, joins their pins, takes the clock away and runs it. Each step's result goes through Ok,
 * so the first failure is printed and ends Start. Granted works from the renderer pin that Start
 * keeps.
 */
#include "push_graph.h"

#include <cstdio>

#include "audio_format.h"
#include "graph_objects.h"

bool Ok(HRESULT hr, const char* what, const char* step) {
  // Any success code passes, S_FALSE included.
  if (SUCCEEDED(hr)) return true;
  std::fprintf(stderr, "error: %s: %s failed: 0x%08lX\n", what, step,
               static_cast<unsigned long>(hr));
  return false;
}

PushGraph::~PushGraph() {
  // control_ is filled only near the end of Start, so after an earlier failure there is nothing to
  // stop. The stop comes before the members release the graph.
  if (control_) control_->Stop();
}

bool PushGraph::Start(IBaseFilter* source, const AudioFormat& format, const char* what) {
  if (!Ok(source->QueryInterface(IID_IWavSourcePush, push_.PutVoid()), what,
          "QueryInterface(IWavSourcePush)")) {
    return false;
  }
  const AM_MEDIA_TYPE type = format.MediaType();
  if (!Ok(push_->SetFormat(&type), what, "SetFormat")) return false;

  ComPtr<IBaseFilter> renderer;
  // The chain ends at the first failure, so graph_ and renderer are there before AddFilter uses
  // them.
  if (!Ok(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                           graph_.PutVoid()),
          what, "CoCreateInstance(CLSID_FilterGraph)") ||
      !Ok(CoCreateInstance(kNullRendererClass, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                           renderer.PutVoid()),
          what, "CoCreateInstance(Null Renderer)") ||
      !Ok(graph_->AddFilter(source, L"Source"), what, "AddFilter(source)") ||
      !Ok(graph_->AddFilter(renderer.Get(), L"Null Renderer"), what, "AddFilter(Null Renderer)")) {
    return false;
  }
  ComPtr<IPin> sourceOut = FindPin(source, PINDIR_OUTPUT);
  rendererIn_ = FindPin(renderer.Get(), PINDIR_INPUT);
  if (!sourceOut || !rendererIn_) {
    std::fprintf(stderr, "error: %s: a pin is missing\n", what);
    return false;
  }
  // With a null type the pins settle the format themselves, and no converter is put between them.
  if (!Ok(graph_->ConnectDirect(sourceOut.Get(), rendererIn_.Get(), nullptr), what,
          "ConnectDirect")) {
    return false;
  }

  // Without a clock the renderer does not wait for the samples' times.
  ComPtr<IMediaFilter> graphFilter;
  if (!Ok(graph_.As(&graphFilter, IID_IMediaFilter), what, "QueryInterface(IMediaFilter)") ||
      !Ok(graphFilter->SetSyncSource(nullptr), what, "SetSyncSource(NULL)") ||
      !Ok(graph_.As(&control_, IID_IMediaControl), what, "QueryInterface(IMediaControl)")) {
    return false;
  }
  // Run may answer S_FALSE and finish later; pushes are taken already while paused.
  return Ok(control_->Run(), what, "IMediaControl::Run");
}

ALLOCATOR_PROPERTIES PushGraph::Granted() const {
  ALLOCATOR_PROPERTIES granted = {};
  ComPtr<IMemInputPin> input;
  ComPtr<IMemAllocator> allocator;
  if (rendererIn_.As(&input, IID_IMemInputPin) == S_OK &&
      input->GetAllocator(allocator.Put()) == S_OK) {
    allocator->GetProperties(&granted);
  }
  return granted;
}
