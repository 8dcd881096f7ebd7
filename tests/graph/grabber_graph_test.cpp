// The filter in a graph of the platform's objects: source -> Sample Grabber ->
// Null Renderer, built by the filter graph manager and driven through its
// IMediaControl, as a host drives it.
#include <gtest/gtest.h>

#include "bounded_worker.h"
#include "graph_fixture.h"
#include "stream_checks.h"

namespace {

constexpr LONG kRate = 44100;
constexpr LONG kBlockFrames = 441;  // 10 ms

using GrabberGraphTest = GraphTest;

TEST_F(GrabberGraphTest, TenSecondsArriveByteExactWithContiguousTimes) {
  const AudioFormat format = Pcm16Format(kRate, 2);
  ASSERT_NO_FATAL_FAILURE(MakeGrabberGraph(format, false));
  const std::vector<BYTE> tone = Tone(format, 10 * kRate);

  // Run may complete after it returns: pushes need no wait for it, since a paused
  // filter's allocator is already committed.
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  ASSERT_TRUE(PushAll(push.Get(), tone, format, kBlockFrames));
  EXPECT_EQ(push->Push(nullptr, 0), S_OK);
  EXPECT_TRUE(Completes());

  const std::vector<ReceivedSample> got = recorder.Take();
  EXPECT_EQ(got.size(), 1000u);
  EXPECT_TRUE(ArrivedAsPushed(got, tone, format, kBlockFrames));
  if (!got.empty()) {
    EXPECT_EQ(got.back().stop, 10 * 10000000LL) << "ten seconds end at 10 s";
  }
  EXPECT_EQ(control->Stop(), S_OK);
}

TEST_F(GrabberGraphTest, StopThenRunRestartsAtZeroWithADiscontinuity) {
  const AudioFormat format = Pcm16Format(kRate, 2);
  ASSERT_NO_FATAL_FAILURE(MakeGrabberGraph(format, false));
  const std::vector<BYTE> tone = Tone(format, 20 * kBlockFrames);

  // Stopped mid-stream, without an end of stream.
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  ASSERT_TRUE(PushAll(push.Get(), tone, format, kBlockFrames));
  EXPECT_TRUE(ArrivedAsPushed(recorder.Take(), tone, format, kBlockFrames));
  ASSERT_EQ(control->Stop(), S_OK);
  EXPECT_EQ(push->Push(tone.data(), kBlockFrames), E_FAIL) << "a stopped graph took a push";

  ASSERT_TRUE(SUCCEEDED(control->Run()));
  ASSERT_TRUE(PushAll(push.Get(), tone, format, kBlockFrames));
  EXPECT_EQ(push->Push(nullptr, 0), S_OK);
  EXPECT_TRUE(Completes());
  EXPECT_TRUE(ArrivedAsPushed(recorder.Take(), tone, format, kBlockFrames));
  EXPECT_EQ(control->Stop(), S_OK);
}

TEST_F(GrabberGraphTest, StopReleasesPushesHeldByAPausedRenderer) {
  const AudioFormat format = Pcm16Format(kRate, 2);
  // With the clock kept, the paused renderer holds the first sample until it runs
  // or stops.
  ASSERT_NO_FATAL_FAILURE(MakeGrabberGraph(format, true));
  const std::vector<BYTE> tone = Tone(format, 2 * kBlockFrames);
  const BYTE* second = tone.data() + kBlockFrames * format.FrameBytes();

  ASSERT_TRUE(SUCCEEDED(control->Pause()));
  BoundedWorker held([&] { return push->Push(tone.data(), kBlockFrames); });
  // From here on, failures only report: the stop below must still release the pushes.
  EXPECT_TRUE(recorder.WaitForCount(1, kBound)) << "the first push never reached the grabber";
  BoundedWorker waiting([&] { return push->Push(second, kBlockFrames); });
  waiting.WaitUntilStarted("the second push's thread", kBound);
  EXPECT_FALSE(held.Returned()) << "the paused renderer did not hold the sample";

  BoundedWorker stop([&] { return control->Stop(); });
  EXPECT_EQ(stop.Result("IMediaControl::Stop", kBound), S_OK);
  const HRESULT heldResult = held.Result("the push held downstream", kBound);
  const HRESULT waitingResult = waiting.Result("the push waiting behind it", kBound);
  // The renderer answers the held sample as it likes. The push behind it finds the
  // graph stopping or stopped; or it gets in between the renderer's stop and the
  // source's (the graph stops downstream first), and is then delivered like any
  // other.
  EXPECT_TRUE(heldResult == S_OK || heldResult == VFW_E_WRONG_STATE)
      << "held push gave 0x" << std::hex << heldResult;
  const std::vector<ReceivedSample> arrived = recorder.Take();
  if (SUCCEEDED(waitingResult)) {
    EXPECT_TRUE(ArrivedAsPushed(arrived, tone, format, kBlockFrames))
        << "the push behind the held one succeeded";
  }

  // Whatever got through before the stop, the next run starts at 0.
  ASSERT_NO_FATAL_FAILURE(RemoveClock());
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  const std::vector<BYTE> block(tone.begin(), tone.begin() + kBlockFrames * format.FrameBytes());
  ASSERT_TRUE(PushAll(push.Get(), block, format, kBlockFrames));
  EXPECT_TRUE(ArrivedAsPushed(recorder.Take(), block, format, kBlockFrames));
  EXPECT_EQ(control->Stop(), S_OK);
}

}  // namespace
