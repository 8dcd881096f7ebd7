/*
 * Gives each test a filter made by the DLL's own class factory, and checks on the way out that
 * nothing kept it alive. SetUp fills filter, push and sourcePin; MakeGraph builds on them, and
 * MakeGrabberGraph builds on MakeGraph. TearDown stops the graph, lets go of the graph's objects,
 * then compares reference counts before it unloads the module.
 */
#include "graph_fixture.h"

namespace {

using GetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);

template <typename Fn>
Fn Export(HMODULE module, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace

void GraphTest::SetUp() {
  // Pushes, stops and the graph's own threads meet in the multithreaded apartment.
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  // Set only after CoInitializeEx succeeded, so that TearDown calls CoUninitialize just when there
  // is a call to balance.
  comStarted = true;
  module = LoadLibraryW(L"wavsource.dll");
  ASSERT_NE(module, nullptr) << "LoadLibrary failed: " << GetLastError();
  canUnloadNow = Export<CanUnloadNowFn>(module, "DllCanUnloadNow");
  auto getClassObject = Export<GetClassObjectFn>(module, "DllGetClassObject");
  ASSERT_NE(canUnloadNow, nullptr);
  ASSERT_NE(getClassObject, nullptr);
  ASSERT_EQ(canUnloadNow(), S_OK) << "an object of an earlier test is still alive";

  ComPtr<IClassFactory> factory;
  ASSERT_EQ(getClassObject(CLSID_WavSourceFilter, IID_IClassFactory, factory.PutVoid()), S_OK);
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, filter.PutVoid()), S_OK);
  factory.Reset();
  // With the factory released, the one reference left is the fixture's own; push and sourcePin are
  // taken only after this count.
  EXPECT_EQ(RefCountOf(filter.Get()), 1u) << "the factory kept a reference";
  EXPECT_EQ(canUnloadNow(), S_FALSE) << "a live filter must keep the module loaded";
  ASSERT_EQ(filter.As(&push, IID_IWavSourcePush), S_OK);
  sourcePin = FindPin(filter.Get(), PINDIR_OUTPUT);
  ASSERT_TRUE(sourcePin);
}

// Also runs when SetUp failed partway, hence the null checks. The order matters: the graph's
// references must be gone before the filter's are counted, and the counts are read before the last
// pointers are reset.
void GraphTest::TearDown() {
  if (control) control->Stop();
  grabber.Reset();
  events.Reset();
  control.Reset();
  graph.Reset();
  EXPECT_EQ(recorder.References(), 0u) << "the Sample Grabber kept the callback";
  sourcePin.Reset();
  if (filter) {
    // Ours only: the filter and its push interface.
    EXPECT_EQ(RefCountOf(filter.Get()), 2u) << "the graph left references on the filter";
  }
  push.Reset();
  filter.Reset();
  if (canUnloadNow != nullptr) {
    EXPECT_EQ(canUnloadNow(), S_OK) << "objects left alive";
  }
  // Comes after the last Reset, because releasing an object runs code inside the DLL.
  if (module != nullptr) FreeLibrary(module);
  if (comStarted) CoUninitialize();
}

void GraphTest::MakeGraph(const AudioFormat& format) {
  const AM_MEDIA_TYPE type = format.MediaType();
  // The source has its format before it joins the graph, so the later pin connection can negotiate
  // with it.
  ASSERT_EQ(push->SetFormat(&type), S_OK);
  ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                             graph.PutVoid()),
            S_OK);
  ASSERT_EQ(graph->AddFilter(filter.Get(), L"Wav Source"), S_OK);
  ASSERT_EQ(graph.As(&control, IID_IMediaControl), S_OK);
  ASSERT_EQ(graph.As(&events, IID_IMediaEvent), S_OK);
}

void GraphTest::MakeGrabberGraph(const AudioFormat& format, bool keepClock) {
  // A failed ASSERT in MakeGraph returns only from MakeGraph; this wrapper stops here too, before
  // graph is used.
  ASSERT_NO_FATAL_FAILURE(MakeGraph(format));
  ComPtr<IBaseFilter> grabberFilter;
  ComPtr<IBaseFilter> renderer;
  ASSERT_EQ(CoCreateInstance(kSampleGrabberClass, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             grabberFilter.PutVoid()),
            S_OK);
  ASSERT_EQ(CoCreateInstance(kNullRendererClass, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             renderer.PutVoid()),
            S_OK);
  ASSERT_EQ(graph->AddFilter(grabberFilter.Get(), L"Sample Grabber"), S_OK);
  ASSERT_EQ(graph->AddFilter(renderer.Get(), L"Null Renderer"), S_OK);
  ASSERT_EQ(grabberFilter.As(&grabber, IID_ISampleGrabber), S_OK);
  ASSERT_EQ(grabber->SetBufferSamples(FALSE), S_OK);
  // Method 0 selects SampleCB, which receives the media sample itself with its times, rather than
  // a bare buffer.
  ASSERT_EQ(grabber->SetCallback(&recorder, 0), S_OK);

  ComPtr<IPin> grabberIn = FindPin(grabberFilter.Get(), PINDIR_INPUT);
  ComPtr<IPin> grabberOut = FindPin(grabberFilter.Get(), PINDIR_OUTPUT);
  ComPtr<IPin> rendererIn = FindPin(renderer.Get(), PINDIR_INPUT);
  ASSERT_TRUE(grabberIn && grabberOut && rendererIn);
  // ConnectDirect joins exactly these two pins and inserts no converter between them; the null
  // type leaves the choice to the pins.
  ASSERT_EQ(graph->ConnectDirect(sourcePin.Get(), grabberIn.Get(), nullptr), S_OK);
  ASSERT_EQ(graph->ConnectDirect(grabberOut.Get(), rendererIn.Get(), nullptr), S_OK);
  if (!keepClock) RemoveClock();
}

void GraphTest::RemoveClock() {
  ComPtr<IMediaFilter> graphFilter;
  ASSERT_EQ(graph.As(&graphFilter, IID_IMediaFilter), S_OK);
  ASSERT_EQ(graphFilter->SetSyncSource(nullptr), S_OK);
}

testing::AssertionResult GraphTest::Completes() {
  LONG code = 0;
  const HRESULT hr = events->WaitForCompletion(static_cast<LONG>(kBound.count()), &code);
  // S_OK alone is not enough: the wait also succeeds when the graph ended by an error or user
  // abort, and only the code tells them apart.
  if (hr == S_OK && code == EC_COMPLETE) return testing::AssertionSuccess();
  return testing::AssertionFailure()
         << "WaitForCompletion gave 0x" << std::hex << hr << " with event code 0x" << code;
}

CLSID GraphTest::PeerFilterClass(IPin* pin) {
  CLSID found = GUID_NULL;
  ComPtr<IPin> peer;
  if (pin->ConnectedTo(peer.Put()) != S_OK) return found;
  PIN_INFO info{};
  if (peer->QueryPinInfo(&info) != S_OK) return found;
  // QueryPinInfo hands out a counted reference to the filter, which must be released here or the
  // peer would outlive its graph.
  if (info.pFilter != nullptr) {
    info.pFilter->GetClassID(&found);
    info.pFilter->Release();
  }
  return found;
}
