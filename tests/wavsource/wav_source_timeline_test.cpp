// The timeline of long streams through the pin: every sample starts at the exact
// time of its first byte, however many bytes came before it, in every format; a
// stop starts it again at 0, and a change of format carries it on.
#include <gtest/gtest.h>

#include <vector>

#include "exact_time.h"
#include "hooked_allocator.h"
#include "timeline_checker.h"
#include "wav_source_fixture.h"

namespace {

// The downstream allocator's buffer: large pushes take the count past 32 bits in
// a few dozen pushes.
constexpr LONG kLargeBuffer = 64 << 20;

const std::vector<BYTE>& LargeData() {
  static const std::vector<BYTE> data(kLargeBuffer, 0x5a);
  return data;
}

struct StreamRow {
  const char* name;
  MediaType type;
  LONG frames;  // a push
};

const int kOddPushes = 500;

TEST_F(WavSourceTest, LongStreamsAreStampedWithTheExactTimeOfTheirBytes) {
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
    HookedAllocator downstream;
    ASSERT_TRUE(downstream.inner);
    downstream.leastBuffer = kLargeBuffer;
    OfferPeerAllocator(&downstream);
    TimelineChecker checker(&peer);
    checker.bytesPerSecond = wave->nAvgBytesPerSec;
    ConnectAndPause(row.type);
    ASSERT_EQ(peer.NotifiedAllocator(), &downstream) << row.name;

    const BYTE* data = LargeData().data();
    long pushes = 0;
    auto pushAll = [&](LONG frames, int count) {
      for (int i = 0; i < count; ++i, ++pushes) {
        ASSERT_EQ(push->Push(data, frames), S_OK) << row.name << ", push " << pushes;
      }
    };
    pushAll(row.frames, kOddPushes);
    // Full buffers until the count of bytes has passed 32 bits, then odd blocks again.
    const LONG largeFrames = kLargeBuffer / wave->nBlockAlign;
    const ULONGLONG largeBytes = static_cast<ULONGLONG>(largeFrames) * wave->nBlockAlign;
    pushAll(largeFrames, static_cast<int>((1ull << 32) / largeBytes + 1));
    pushAll(row.frames, kOddPushes);
    EXPECT_GT(checker.LastStop(), ExactByteTime(1ull << 32, wave->nAvgBytesPerSec)) << row.name;

    // A stop in the middle: the timeline starts again at 0.
    ASSERT_EQ(filter->Stop(), S_OK);
    checker.Restart();
    ASSERT_EQ(filter->Pause(), S_OK);
    pushAll(row.frames, kOddPushes);
    EXPECT_EQ(checker.Samples(), pushes) << row.name;
    EXPECT_TRUE(checker.AllExact()) << row.name;
    WithdrawPeerAllocator();
    EXPECT_EQ(downstream.References(), 0) << row.name;
  }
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
