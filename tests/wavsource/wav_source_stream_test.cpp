// The push path: what a push delivers downstream, how it is stamped, and how it
// fails.
#include <gtest/gtest.h>

#include "exact_time.h"
#include "hooked_allocator.h"
#include "wav_source_fixture.h"

namespace {

TEST_F(WavSourceTest, BlocksAreStampedFromTheByteRate) {
  ConnectAndPause();
  // 441 blocks of 4 bytes at 176,400 bytes a second: 10 ms.
  ASSERT_EQ(PushBlocks(441), S_OK);
  ASSERT_EQ(PushBlocks(441), S_OK);
  ASSERT_EQ(Samples().size(), 2u);
  EXPECT_EQ(Samples()[0].start, 0);
  EXPECT_EQ(Samples()[0].stop, 100000);
  EXPECT_EQ(Samples()[0].length, 1764);
  EXPECT_EQ(Samples()[1].start, 100000);
  EXPECT_EQ(Samples()[1].stop, 200000);
}

TEST_F(WavSourceTest, EachSampleIsStampedWithTheExactTimeOfItsBytes) {
  ConnectAndPause();
  // One block lasts 226.76 units: each sample starts at the exact time of its
  // first byte, so durations are 226 or 227 and 441 blocks end at 10 ms exactly.
  for (int i = 0; i < 441; ++i) ASSERT_EQ(PushBlocks(1), S_OK);
  ASSERT_EQ(Samples().size(), 441u);
  for (size_t i = 0; i < Samples().size(); ++i) {
    EXPECT_EQ(Samples()[i].start, ExactByteTime(4 * i, 176400)) << "sample " << i;
    EXPECT_EQ(Samples()[i].stop, ExactByteTime(4 * (i + 1), 176400)) << "sample " << i;
  }
  EXPECT_EQ(Samples()[0].stop, 226);
  EXPECT_EQ(Samples()[2].stop - Samples()[2].start, 227);
  EXPECT_EQ(Samples().back().stop, 100000);
}

TEST_F(WavSourceTest, EverySampleCarriesItsStampAndTheBytes) {
  const MediaType type = CdAudio();
  ConnectAndPause(type);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(PushBlocks(100 + i), S_OK);
    const ReceivedSample& s = Samples().back();
    EXPECT_EQ(s.bytes, data) << "push " << i;
    EXPECT_EQ(s.mediaStart, s.start) << "push " << i;
    EXPECT_EQ(s.mediaStop, s.stop) << "push " << i;
    EXPECT_EQ(s.syncPoint, S_OK) << "push " << i;
    EXPECT_EQ(s.preroll, S_FALSE) << "push " << i;
    EXPECT_EQ(s.discontinuity, i == 0 ? S_OK : S_FALSE) << "push " << i;
    EXPECT_TRUE(s.type.Equals(type)) << "push " << i;
  }
}

TEST_F(WavSourceTest, EmptyPushesAreDeliveredWithoutMovingTime) {
  ConnectAndPause();
  ASSERT_EQ(PushBlocks(0), S_OK);
  ASSERT_EQ(PushBlocks(0), S_OK);
  ASSERT_EQ(PushBlocks(441), S_OK);
  ASSERT_EQ(PushBlocks(0), S_OK);
  ASSERT_EQ(Samples().size(), 4u);
  // At time 0 both empty pushes and the first full one are discontinuities.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Samples()[i].start, 0) << i;
    EXPECT_EQ(Samples()[i].discontinuity, S_OK) << i;
  }
  EXPECT_EQ(Samples()[0].length, 0);
  EXPECT_EQ(Samples()[0].stop, 0);
  EXPECT_EQ(Samples()[3].start, 100000);
  EXPECT_EQ(Samples()[3].stop, 100000);
  EXPECT_EQ(Samples()[3].discontinuity, S_FALSE);
}

TEST_F(WavSourceTest, PushesThatDoNotFitFailWithoutDelivering) {
  ConnectAndPause();
  const struct {
    const char* name;
    LONG blockCount;
  } cases[] = {
      {"one block more than a second", 44101},
      {"negative count", -1},
      {"count whose 32-bit byte count wraps to 4", 0x40000001},
      {"count whose 32-bit byte count wraps negative", 0x7FFFFFFF},
  };
  for (const auto& c : cases) {
    data.assign(4, 1);
    EXPECT_EQ(push->Push(data.data(), c.blockCount), E_FAIL) << c.name;
  }
  EXPECT_TRUE(Samples().empty());
  // Nothing moved the time, and every sample went back to the allocator.
  ASSERT_EQ(PushBlocks(44100), S_OK);
  EXPECT_EQ(Samples().back().start, 0);
  EXPECT_EQ(Samples().back().stop, 10000000);
}

TEST_F(WavSourceTest, FailedDeliveryStillAdvancesTime) {
  ConnectAndPause();
  peer.receiveResult = E_UNEXPECTED;
  EXPECT_EQ(PushBlocks(441), E_UNEXPECTED);
  peer.receiveResult = S_OK;
  ASSERT_EQ(PushBlocks(441), S_OK);
  ASSERT_EQ(Samples().size(), 2u);
  EXPECT_EQ(Samples()[1].start, 100000);
}

TEST_F(WavSourceTest, NullPushEndsTheStreamWhateverTheCount) {
  EXPECT_EQ(push->Push(nullptr, 0), VFW_E_NOT_CONNECTED);
  ConnectAndPause();
  ASSERT_EQ(PushBlocks(441), S_OK);
  EXPECT_CALL(peer.calls, EndOfStream()).Times(2);
  EXPECT_EQ(push->Push(nullptr, 5), S_OK);
  peer.endOfStreamResult = E_ABORT;
  EXPECT_EQ(push->Push(nullptr, -3), E_ABORT);
  // The timeline goes on after the end of stream.
  ASSERT_EQ(PushBlocks(441), S_OK);
  EXPECT_EQ(Samples().back().start, 100000);
}

TEST_F(WavSourceTest, PushesNeedAConnectedPinAndACommittedAllocator) {
  const MediaType type = CdAudio();
  ASSERT_EQ(push->SetFormat(&type), S_OK);
  EXPECT_EQ(PushBlocks(1), E_FAIL) << "unconnected";
  ASSERT_EQ(pin->Connect(&peer, nullptr), S_OK);
  EXPECT_EQ(PushBlocks(1), E_FAIL) << "connected, stopped";
  ASSERT_EQ(filter->Pause(), S_OK);
  EXPECT_EQ(PushBlocks(1), S_OK) << "paused";
  ASSERT_EQ(filter->Run(0), S_OK);
  EXPECT_EQ(PushBlocks(1), S_OK) << "running";
  ASSERT_EQ(filter->Stop(), S_OK);
  EXPECT_EQ(PushBlocks(1), E_FAIL) << "stopped again";
  EXPECT_EQ(Samples().size(), 2u);
}

TEST_F(WavSourceTest, StopRestartsTheTimelineAtZero) {
  ConnectAndPause();
  ASSERT_EQ(filter->Run(0), S_OK);
  ASSERT_EQ(PushBlocks(441), S_OK);
  ASSERT_EQ(PushBlocks(441), S_OK);
  ASSERT_EQ(filter->Stop(), S_OK);
  // A stop of a stopped filter leaves nothing to reset.
  ASSERT_EQ(filter->Stop(), S_OK);
  ASSERT_EQ(filter->Run(0), S_OK);
  ASSERT_EQ(PushBlocks(441), S_OK);
  ASSERT_EQ(Samples().size(), 3u);
  EXPECT_EQ(Samples()[2].start, 0);
  EXPECT_EQ(Samples()[2].discontinuity, S_OK);
  // Pausing and running again does not reset it.
  ASSERT_EQ(filter->Pause(), S_OK);
  ASSERT_EQ(filter->Run(0), S_OK);
  ASSERT_EQ(PushBlocks(441), S_OK);
  EXPECT_EQ(Samples()[3].start, 100000);
}

TEST_F(WavSourceTest, AStopFromInsideDeliveryRestartsTheTimeline) {
  ConnectAndPause();
  // A downstream filter that stops the graph from inside Receive, on the push's
  // own thread: the push that was delivering must not move the next run's time.
  EXPECT_CALL(peer.calls, Receive(testing::_))
      .WillOnce(testing::Invoke([this](IMediaSample*) {
        EXPECT_EQ(filter->Stop(), S_OK);
        return S_OK;
      }))
      .WillRepeatedly(testing::DoDefault());
  EXPECT_EQ(PushBlocks(441), S_OK);
  ASSERT_EQ(filter->Run(0), S_OK);
  ASSERT_EQ(PushBlocks(441), S_OK);
  ASSERT_EQ(Samples().size(), 1u) << "the first sample was taken by the stopping Receive";
  EXPECT_EQ(Samples()[0].start, 0);
  EXPECT_EQ(Samples()[0].discontinuity, S_OK);
}

TEST_F(WavSourceTest, AStopWhileThePushAwaitsItsBufferFailsThePush) {
  HookedAllocator downstream;
  ASSERT_TRUE(downstream.inner);
  OfferPeerAllocator(&downstream);
  ConnectAndPause();
  ASSERT_EQ(peer.NotifiedAllocator(), &downstream);
  ASSERT_EQ(PushBlocks(441), S_OK);
  // The filter stops and pauses again while the push waits, so the buffer it gets
  // belongs to the next run: stamping it from the old timeline would carry that
  // timeline into the new run.
  downstream.beforeGetBuffer = [this] {
    EXPECT_EQ(filter->Stop(), S_OK);
    EXPECT_EQ(filter->Pause(), S_OK);
  };
  EXPECT_EQ(PushBlocks(441), E_FAIL);
  ASSERT_EQ(PushBlocks(441), S_OK);
  ASSERT_EQ(Samples().size(), 2u);
  EXPECT_EQ(Samples()[1].start, 0);
  EXPECT_EQ(Samples()[1].discontinuity, S_OK);
  WithdrawPeerAllocator();
  EXPECT_EQ(downstream.References(), 0);
}

TEST_F(WavSourceTest, AnAllocatorThatSucceedsWithoutASampleFailsThePush) {
  TestAllocator downstream;
  downstream.getBufferResult = S_OK;
  OfferPeerAllocator(&downstream);
  ConnectAndPause();
  ASSERT_EQ(peer.NotifiedAllocator(), &downstream);
  EXPECT_EQ(PushBlocks(1), E_FAIL);
  EXPECT_TRUE(Samples().empty());
  WithdrawPeerAllocator();
  EXPECT_EQ(downstream.References(), 0);
}

// Formats a push cannot be timed or sized with: each push fails with E_FAIL, and
// the allocator is never sized with them.
TEST_F(WavSourceTest, FormatsWithoutUsableTimingAreRefused) {
  MediaType zeroRate = CdAudio();
  reinterpret_cast<WAVEFORMATEX*>(zeroRate.pbFormat)->nAvgBytesPerSec = 0;
  MediaType noBlock = CdAudio();
  ReleaseMediaTypeRecord(&noBlock);
  MediaType shortBlock = CdAudio();
  shortBlock.cbFormat = 12;  // ends before nBlockAlign
  MediaType hugeRate = CdAudio();
  reinterpret_cast<WAVEFORMATEX*>(hugeRate.pbFormat)->nAvgBytesPerSec = 0x80000000u;
  const struct {
    const char* name;
    const MediaType* type;
  } cases[] = {
      {"byte rate 0", &zeroRate},
      {"no format block", &noBlock},
      {"format block too short", &shortBlock},
      {"byte rate past a 32-bit buffer size", &hugeRate},
  };
  TestAllocator downstream;
  OfferPeerAllocator(&downstream);
  for (const auto& c : cases) {
    ASSERT_EQ(push->SetFormat(c.type), S_OK) << c.name;
    // Sizing refuses both allocators, which only means the type does not fit.
    EXPECT_EQ(pin->Connect(&peer, nullptr), VFW_E_NO_ACCEPTABLE_TYPES) << c.name;
    EXPECT_EQ(pin->Connect(&peer, c.type), E_FAIL) << c.name;
    EXPECT_EQ(peer.Connector(), nullptr) << c.name;
  }
  EXPECT_TRUE(downstream.requests.empty()) << "a bad format reached SetProperties";
  EXPECT_EQ(downstream.References(), 0);
  WithdrawPeerAllocator();
  // Connected with a good format, then given a bad one: pushes fail.
  for (const auto& c : cases) {
    ConnectAndPause();
    ASSERT_EQ(push->SetFormat(c.type), S_OK) << c.name;
    EXPECT_EQ(PushBlocks(1), E_FAIL) << c.name;
    ASSERT_EQ(filter->Stop(), S_OK);
    ASSERT_EQ(pin->Disconnect(), S_OK);
    ASSERT_EQ(peer.Disconnect(), S_OK);
  }
  EXPECT_TRUE(Samples().empty());
}

}  // namespace
