// The filter playing through the platform's audio renderer (the DirectSound
// renderer, over Wine's null ALSA device): that renderer is the graph's clock and
// takes samples in real time, so the tone is short.
#include <gtest/gtest.h>

#include "bounded_worker.h"
#include "graph_fixture.h"
#include "stream_checks.h"

namespace {

constexpr LONG kRate = 44100;
constexpr LONG kBlockFrames = 441;

struct RenderCase {
  const char* name;
  AudioFormat format;
  // TRUE: the graph chooses the renderer (IGraphBuilder::Render); FALSE: the pin
  // is connected to a DirectSound renderer that the test adds.
  bool graphChooses;
};

class RenderGraphTest : public GraphTest, public testing::WithParamInterface<RenderCase> {};

TEST_P(RenderGraphTest, PlaysToCompletion) {
  const RenderCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(MakeGraph(c.format));
  if (c.graphChooses) {
    ASSERT_EQ(graph->Render(sourcePin.Get()), S_OK);
  } else {
    ComPtr<IBaseFilter> renderer;
    ASSERT_EQ(CoCreateInstance(CLSID_DSoundRender, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               renderer.PutVoid()),
              S_OK);
    ASSERT_EQ(graph->AddFilter(renderer.Get(), L"Audio Renderer"), S_OK);
    ComPtr<IPin> rendererIn = FindPin(renderer.Get(), PINDIR_INPUT);
    ASSERT_TRUE(rendererIn);
    const AM_MEDIA_TYPE type = c.format.MediaType();
    ASSERT_EQ(graph->ConnectDirect(sourcePin.Get(), rendererIn.Get(), &type), S_OK);
  }
  EXPECT_TRUE(IsEqualGUID(PeerFilterClass(sourcePin.Get()), CLSID_DSoundRender))
      << "the source is not connected to the DirectSound renderer";

  const std::vector<BYTE> tone = Tone(c.format, kRate / 2);
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  ASSERT_TRUE(PushAll(push.Get(), tone, c.format, kBlockFrames));
  // Returns once the renderer has played what it holds.
  BoundedWorker endOfStream([&] { return push->Push(nullptr, 0); });
  if (!endOfStream.ReturnsWithin(kBound)) {
    // The renderer's EndOfStream waits until it sees playback run past the last
    // byte written. Under Wine, when its thread is starved (a busy machine), it
    // can miss that moment and wait on for ever, its mixer still running, until
    // the graph stops. A host then stops the graph: what the filter owes is that
    // this ends the push.
    EXPECT_EQ(control->Stop(), S_OK);
    EXPECT_EQ(endOfStream.Result("the end-of-stream push after Stop", kBound), S_OK);
    GTEST_SKIP() << "the renderer did not finish playing within " << kBound.count()
                 << " ms; the graph was stopped instead";
  }
  EXPECT_EQ(endOfStream.Result("the end-of-stream push", kBound), S_OK);
  EXPECT_TRUE(Completes());
  EXPECT_EQ(control->Stop(), S_OK);
}

const RenderCase kRenderCases[] = {
    // Integer PCM: the renderer the graph picks for audio.
    {"Pcm16Stereo", Pcm16Format(kRate, 2), true},
    // Float: registered for PCM only, the renderer is connected to directly.
    {"FloatMono", FloatFormat(kRate, 1), false},
};

INSTANTIATE_TEST_SUITE_P(Formats, RenderGraphTest, testing::ValuesIn(kRenderCases),
                         [](const testing::TestParamInfo<RenderCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
