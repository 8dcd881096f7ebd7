// The timeline of streams through the pin: every sample starts at the exact time
// of its first byte, however many bytes came before it, in every format; a stop
// starts it again at 0, and a change of format carries it on. (How the times come
// out after days and years of stream is checked on the timeline itself.)
#include <gtest/gtest.h>

#include <vector>

#include "exact_time.h"
#include "hooked_allocator.h"
#include "timeline_checker.h"
#include "wav_source_fixture.h"

namespace {

struct StreamRow {
  const char* name;
  MediaType type;
  LONG frames;  // a push
};

const int kOddPushes = 500;

// Pushes of `frames` frames of the data until `count` have been made, each of
// which must succeed.
testing::AssertionResult PushMany(IWavSourcePush* push, const BYTE* data, LONG frames, long count) {
  for (long i = 0; i < count; ++i) {
    const HRESULT hr = push->Push(data, frames);
    if (hr != S_OK) {
      return testing::AssertionFailure() << "push " << i << " gave 0x" << std::hex << hr;
    }
  }
  return testing::AssertionSuccess();
}

// Each row: odd blocks, a minute of full one-second buffers, odd blocks again,
// then a stop in the middle and odd blocks from 0.
TEST_F(WavSourceTest, StreamsAreStampedWithTheExactTimeOfTheirBytes) {
  const StreamRow rows[] = {
      {"one frame of 44.1 kHz 16-bit stereo", PcmType(44100, 2, 16), 1},
      {"154 frames of 22,050 Hz 8-bit mono", PcmType(22050, 1, 8), 154},
      {"480 frames of 44.1 kHz 16-bit stereo", PcmType(44100, 2, 16), 480},
      // 10 ms: a whole number of units, as durations summed would give.
      {"480 frames of 48 kHz 16-bit stereo", PcmType(48000, 2, 16), 480},
      {"193 frames of 192 kHz 8-channel 32-bit", PcmType(192000, 8, 32), 193},
  };
  for (const StreamRow& row : rows) {
    const auto* wave = reinterpret_cast<const WAVEFORMATEX*>(row.type.pbFormat);
    const std::vector<BYTE> second(wave->nAvgBytesPerSec, 0x5a);
    TimelineChecker checker(&peer);
    checker.bytesPerSecond = wave->nAvgBytesPerSec;
    ConnectAndPause(row.type);
    const LONG secondFrames = static_cast<LONG>(wave->nAvgBytesPerSec / wave->nBlockAlign);
    EXPECT_TRUE(PushMany(push.Get(), second.data(), row.frames, kOddPushes)) << row.name;
    EXPECT_TRUE(PushMany(push.Get(), second.data(), secondFrames, 60)) << row.name;
    EXPECT_TRUE(PushMany(push.Get(), second.data(), row.frames, kOddPushes)) << row.name;
    ASSERT_EQ(filter->Stop(), S_OK);
    checker.Restart();
    ASSERT_EQ(filter->Pause(), S_OK);
    EXPECT_TRUE(PushMany(push.Get(), second.data(), row.frames, kOddPushes)) << row.name;
    EXPECT_EQ(checker.Samples(), 3 * kOddPushes + 60) << row.name;
    EXPECT_TRUE(checker.AllExact()) << row.name;
    ASSERT_EQ(filter->Stop(), S_OK);
    ASSERT_EQ(pin->Disconnect(), S_OK);
    ASSERT_EQ(peer.Disconnect(), S_OK);
  }
}

// The count of bytes passes 32 bits: full buffers of a downstream allocator that
// grants 64 MB, in the format of the highest byte rate, then odd blocks.
TEST_F(WavSourceTest, TheByteCountOfAStreamPassesThirtyTwoBits) {
  constexpr LONG kLargeBuffer = 64 << 20;
  const MediaType type = PcmType(192000, 8, 32);
  const auto* wave = reinterpret_cast<const WAVEFORMATEX*>(type.pbFormat);
  const std::vector<BYTE> data(kLargeBuffer, 0x5a);
  HookedAllocator downstream;
  ASSERT_TRUE(downstream.inner);
  downstream.leastBuffer = kLargeBuffer;
  OfferPeerAllocator(&downstream);
  {
    TimelineChecker checker(&peer);
    checker.bytesPerSecond = wave->nAvgBytesPerSec;
    ConnectAndPause(type);
    ASSERT_EQ(peer.NotifiedAllocator(), &downstream);
    const LONG largeFrames = kLargeBuffer / wave->nBlockAlign;
    const ULONGLONG largeBytes = static_cast<ULONGLONG>(largeFrames) * wave->nBlockAlign;
    const long largePushes = static_cast<long>((1ull << 32) / largeBytes + 1);
    EXPECT_TRUE(PushMany(push.Get(), data.data(), 193, kOddPushes));
    EXPECT_TRUE(PushMany(push.Get(), data.data(), largeFrames, largePushes));
    EXPECT_TRUE(PushMany(push.Get(), data.data(), 193, kOddPushes));
    EXPECT_GT(checker.LastStop(), ExactByteTime(1ull << 32, wave->nAvgBytesPerSec));
    EXPECT_EQ(checker.Samples(), 2 * kOddPushes + largePushes);
    EXPECT_TRUE(checker.AllExact());
  }
  WithdrawPeerAllocator();
  EXPECT_EQ(downstream.References(), 0);
}

TEST_F(WavSourceTest, AFormatChangeCarriesTheTimelineOn) {
  const MediaType cd = CdAudio();
  const MediaType narrow = PcmType(22050, 1, 8);
  ConnectAndPause(cd);
  // Formats in turn, with the blocks pushed in each: times run on across each
  // change, and each sample carries the format it was pushed in.
  const struct {
    const MediaType* type;
    LONG frames;
    int blockAlign;
  } legs[] = {{&cd, 1, 4}, {&narrow, 154, 1}, {&cd, 441, 4}, {&narrow, 1, 1}};
  ExactTimeline expected;
  size_t first = 0;
  for (const auto& leg : legs) {
    ASSERT_EQ(push->SetFormat(leg.type), S_OK);
    const DWORD rate = reinterpret_cast<const WAVEFORMATEX*>(leg.type->pbFormat)->nAvgBytesPerSec;
    for (int i = 0; i < 7; ++i) {
      ASSERT_EQ(PushBlocks(leg.frames, leg.blockAlign), S_OK);
      const ReceivedSample& s = Samples().back();
      const REFERENCE_TIME start = expected.Next();
      EXPECT_EQ(s.start, start) << "sample " << Samples().size() - 1;
      EXPECT_EQ(s.stop, expected.Add(static_cast<uint64_t>(s.length), rate));
      EXPECT_EQ(s.discontinuity, Samples().size() == 1 ? S_OK : S_FALSE);
      EXPECT_TRUE(s.type.Equals(*leg.type)) << "sample " << Samples().size() - 1;
    }
    // The first sample in a new format starts where the last one stopped.
    if (first > 0) {
      EXPECT_EQ(Samples()[first].start, Samples()[first - 1].stop);
    }
    first = Samples().size();
  }
}

}  // namespace
