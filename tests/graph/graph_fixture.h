// A host's view of the module: the DLL loaded by name, the filter made through
// its class factory, and a filter graph of the platform's own objects around it.
// Every test ends with the graph and the filter released, the filter's count
// balanced and the module ready to unload.
#pragma once

#include <gtest/gtest.h>

#include <chrono>

#include "audio_format.h"
#include "com_ptr.h"
#include "graph_objects.h"
#include "platform.h"
#include "sample_recorder.h"

// Long enough for a slow Wine start, short enough to fail a stuck test soon.
inline constexpr std::chrono::milliseconds kBound{15000};

class GraphTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The graph manager with the filter in it, its format set to `format`.
  void MakeGraph(const AudioFormat& format);
  // The filter graph source -> Sample Grabber (recording into `recorder`) -> Null
  // Renderer. Without the clock the renderer takes samples as fast as they come;
  // with it, a paused renderer holds the first sample.
  void MakeGrabberGraph(const AudioFormat& format, bool keepClock);
  // Removes the graph's clock, so that renderers do not wait for sample times.
  void RemoveClock();
  // IMediaEvent reports EC_COMPLETE within the bound.
  testing::AssertionResult Completes();

  // The class of the filter whose pin `pin` is connected to.
  static CLSID PeerFilterClass(IPin* pin);

  HMODULE module = nullptr;
  ComPtr<IBaseFilter> filter;
  ComPtr<IWavSourcePush> push;
  ComPtr<IPin> sourcePin;
  ComPtr<IGraphBuilder> graph;
  ComPtr<IMediaControl> control;
  ComPtr<IMediaEvent> events;
  ComPtr<ISampleGrabber> grabber;
  SampleRecorder recorder;

 private:
  using CanUnloadNowFn = HRESULT(STDAPICALLTYPE*)();
  CanUnloadNowFn canUnloadNow = nullptr;
  bool comStarted = false;
};
