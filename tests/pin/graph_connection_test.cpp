// The test source connecting to the platform's own filters under Wine: the Null
// Renderer and the Sample Grabber, directly through IPin::Connect and through the
// filter graph manager, with the platform's memory allocator.
#include <gtest/gtest.h>

#include <string>

#include "com_ptr.h"
#include "test_source.h"

namespace {

// The SDK headers name these filters but not their class IDs.
// {C1F400A4-3F08-11d3-9F0B-006008039E37}
const CLSID kNullRenderer = {
    0xc1f400a4, 0x3f08, 0x11d3, {0x9f, 0x0b, 0x00, 0x60, 0x08, 0x03, 0x9e, 0x37}};
// {C1F400A0-3F08-11d3-9F0B-006008039E37}
const CLSID kSampleGrabber = {
    0xc1f400a0, 0x3f08, 0x11d3, {0x9f, 0x0b, 0x00, 0x60, 0x08, 0x03, 0x9e, 0x37}};

// The ways to start the same connection: by the source pin itself, or by the graph with the full
// type, with a partial type or with no type.
enum class Route { PinConnect, ConnectDirect, ConnectDirectPartial, GraphConnect };

// Returns the first pin of the wanted direction in enumeration order, or null when none matches or
// the filter cannot enumerate its pins.
ComPtr<IPin> FirstPin(IBaseFilter* filter, PIN_DIRECTION wanted) {
  ComPtr<IEnumPins> pins;
  if (FAILED(filter->EnumPins(pins.Put()))) return nullptr;
  ComPtr<IPin> pin;
  while (pins->Next(1, pin.Put(), nullptr) == S_OK) {
    PIN_DIRECTION direction;
    if (SUCCEEDED(pin->QueryDirection(&direction)) && direction == wanted) return pin;
  }
  return nullptr;
}

// A failed enumeration gives -1, which no comparison with a real count can match.
int FilterCount(IGraphBuilder* graph) {
  ComPtr<IEnumFilters> filters;
  if (FAILED(graph->EnumFilters(filters.Put()))) return -1;
  int count = 0;
  ComPtr<IBaseFilter> filter;
  while (filters->Next(1, filter.Put(), nullptr) == S_OK) ++count;
  return count;
}

class GraphConnectionTest : public testing::Test {
 protected:
  // A thread that is already initialized answers S_FALSE, which also has to be balanced by
  // CoUninitialize, so any success code is accepted.
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr))); }
  void TearDown() override { CoUninitialize(); }
};

// Runs each peer through each route, 2 x 4 = 8 connections. Graph, peer and source are created
// anew for each one, so a leaked reference or leftover connection shows up under the trace of the
// pair that caused it.
TEST_F(GraphConnectionTest, SourceConnectsToThePlatformFilters) {
  const MediaType pcm = PcmType(44100, 2, 16);
  const struct {
    const char* name;
    const CLSID* peer;
  } peers[] = {{"Null Renderer", &kNullRenderer}, {"Sample Grabber", &kSampleGrabber}};
  const struct {
    const char* name;
    Route route;
  } routes[] = {
      {"IPin::Connect", Route::PinConnect},
      {"ConnectDirect with the type", Route::ConnectDirect},
      {"ConnectDirect with an audio pattern", Route::ConnectDirectPartial},
      {"IGraphBuilder::Connect", Route::GraphConnect},
  };

  for (const auto& p : peers) {
    for (const auto& r : routes) {
      SCOPED_TRACE(std::string(p.name) + " through " + r.name);
      ComPtr<IGraphBuilder> graph;
      ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                 IID_IGraphBuilder, graph.PutVoid()),
                S_OK);
      ComPtr<IBaseFilter> peer;
      ASSERT_EQ(
          CoCreateInstance(*p.peer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, peer.PutVoid()),
          S_OK);
      auto* source = new TestSourceFilter;
      // This reference keeps the source alive once the graph has removed it, and is the single one
      // expected at the end.
      ComPtr<IBaseFilter> sourceRef = ComPtr<IBaseFilter>::Copy(source->AsBaseFilter());
      TestSourceStream* out = source->Stream(0);
      out->SetFormat(&pcm);
      ASSERT_EQ(graph->AddFilter(source->AsBaseFilter(), L"Source"), S_OK);
      ASSERT_EQ(graph->AddFilter(peer.Get(), L"Peer"), S_OK);
      ComPtr<IPin> in = FirstPin(peer.Get(), PINDIR_INPUT);
      ASSERT_TRUE(in);
      // Both baselines are taken with the filters already in the graph and the input pin held. The
      // same holds when they are compared after the disconnect, so a difference can only come from
      // the connection.
      const ULONG sourceRefs = source->References();
      const ULONG peerRefs = RefCountOf(peer.Get());

      HRESULT hr = E_UNEXPECTED;
      MediaType audioOnly;
      // Only the major type is filled in. The source still has to arrive at the complete PCM type,
      // which the checks below compare on both pins.
      audioOnly.majortype = MEDIATYPE_Audio;
      switch (r.route) {
        case Route::PinConnect:
          // Without a type the choice is left to the source pin, which has pcm set as its format.
          hr = out->Connect(in.Get(), nullptr);
          break;
        case Route::ConnectDirect:
          hr = graph->ConnectDirect(out->AsPin(), in.Get(), &pcm);
          break;
        case Route::ConnectDirectPartial:
          hr = graph->ConnectDirect(out->AsPin(), in.Get(), &audioOnly);
          break;
        case Route::GraphConnect:
          // Unlike ConnectDirect, this call may insert intermediate filters to make a connection
          // work, which is why the filters are counted afterwards.
          hr = graph->Connect(out->AsPin(), in.Get());
          break;
      }
      ASSERT_EQ(hr, S_OK);
      // Source and peer make 2; a converter or other helper would raise the count.
      EXPECT_EQ(FilterCount(graph.Get()), 2) << "the graph put a filter between";
      EXPECT_EQ(out->ConnectedPin(), in.Get());
      ComPtr<IPin> back;
      EXPECT_EQ(in->ConnectedTo(back.Put()), S_OK);
      EXPECT_EQ(back.Get(), out->AsPin());
      // Drops the reference ConnectedTo handed out, so that it cannot disturb the counts compared
      // after the disconnect.
      back.Reset();

      // Neither peer offers a type of its own, so the source's type is agreed.
      AM_MEDIA_TYPE agreed = {};
      EXPECT_EQ(out->ConnectionMediaType(&agreed), S_OK);
      EXPECT_TRUE(pcm.Equals(agreed));
      // The format block belongs to the caller and is freed before the record is reused for the
      // other pin's copy.
      ReleaseMediaTypeRecord(&agreed);
      EXPECT_EQ(in->ConnectionMediaType(&agreed), S_OK);
      EXPECT_TRUE(pcm.Equals(agreed));
      ReleaseMediaTypeRecord(&agreed);

      // Neither peer has requirements or an allocator: ours, one second of audio.
      ASSERT_NE(out->Allocator(), nullptr);
      ALLOCATOR_PROPERTIES granted = {0, 0, 0, 0};
      EXPECT_EQ(out->Allocator()->GetProperties(&granted), S_OK);
      EXPECT_EQ(granted.cBuffers, 1);
      // 44100 frames x 2 channels x 2 bytes per sample = 176400 bytes, all in one buffer.
      EXPECT_EQ(granted.cbBuffer, 176400);
      EXPECT_EQ(granted.cbAlign, 1);
      EXPECT_EQ(granted.cbPrefix, 0);
      // A single sizing shows that no other allocator was tried first. The request already carries
      // alignment 1, although the peer asked for none.
      ASSERT_EQ(out->sizings.size(), 1u);
      EXPECT_EQ(out->sizings[0].request.cbAlign, 1);

      if (r.route == Route::PinConnect) {
        // Disconnecting one pin does not disconnect its partner, so both ends are told, here and
        // through the graph.
        EXPECT_EQ(out->AsPin()->Disconnect(), S_OK);
        EXPECT_EQ(in->Disconnect(), S_OK);
      } else {
        EXPECT_EQ(graph->Disconnect(out->AsPin()), S_OK);
        EXPECT_EQ(graph->Disconnect(in.Get()), S_OK);
      }
      EXPECT_EQ(out->ConnectedPin(), nullptr);
      EXPECT_EQ(out->Allocator(), nullptr);
      EXPECT_EQ(out->InputPin(), nullptr);
      EXPECT_EQ(source->References(), sourceRefs);
      EXPECT_EQ(RefCountOf(peer.Get()), peerRefs);

      in.Reset();
      EXPECT_EQ(graph->RemoveFilter(source->AsBaseFilter()), S_OK);
      EXPECT_EQ(graph->RemoveFilter(peer.Get()), S_OK);
      EXPECT_EQ(source->References(), 1u);
      graph.Reset();
      peer.Reset();
    }
  }
}

}  // namespace
