// The pin's timeline arithmetic over streams far longer than pushes can make in a
// test: each row counts odd blocks, then large steps up to its length of stream,
// then odd blocks again, and every step must stop at the exact time of the bytes
// counted so far (worked out on 32-bit limbs, independently of the split the
// timeline uses).
#include <gtest/gtest.h>

#include <string>

#include "exact_time.h"
#include "pin/stream_timeline.h"

namespace {

constexpr ULONGLONG kDay = 24 * 3600;
constexpr ULONGLONG kYear = 365 * kDay;

struct TimelineRow {
  const char* name;
  DWORD bytesPerSecond;
  ULONGLONG blockBytes;
  ULONGLONG seconds;  // how much stream the large steps reach
};

const TimelineRow kRows[] = {
    // 226.76 units a block: a third of a percent lost per block when truncated.
    {"one frame of 44.1 kHz 16-bit stereo, 24 h", 176400, 4, kDay},
    {"154 frames of 22,050 Hz 8-bit mono, 24 h", 22050, 154, kDay},
    {"480 frames of 44.1 kHz 16-bit stereo, 24 h", 176400, 1920, kDay},
    // A whole number of units: the same stamps as durations summed.
    {"10 ms of 48 kHz 16-bit stereo, 24 h", 192000, 1920, kDay},
    // Past 2^63 / 10^7 bytes after 42 hours: a plain product would overflow.
    {"193 frames of 192 kHz 8-channel 32-bit, a year", 192000 * 32, 193 * 32, kYear},
    {"the largest byte rate, a century", 0x7FFFFFFF, 4095, 100 * kYear},
    // Times near the end of REFERENCE_TIME.
    {"one byte a second, 29,000 years", 1, 1, 29000 * kYear},
};

// Counts `count` steps of `bytes`, checking each; FALSE at the first wrong stop.
testing::AssertionResult Steps(const TimelineRow& row, StreamTimeline* timeline, ULONGLONG* counted,
                               ULONGLONG bytes, int count) {
  for (int i = 0; i < count; ++i) {
    const REFERENCE_TIME start = timeline->Next();
    const REFERENCE_TIME stop = timeline->Advance(bytes, row.bytesPerSecond);
    const REFERENCE_TIME exactStart = ExactByteTime(*counted, row.bytesPerSecond);
    *counted += bytes;
    const REFERENCE_TIME exactStop = ExactByteTime(*counted, row.bytesPerSecond);
    if (start != exactStart || stop != exactStop) {
      return testing::AssertionFailure()
             << row.name << ": at byte " << *counted - bytes << " the step is " << start << ".."
             << stop << ", exactly " << exactStart << ".." << exactStop;
    }
  }
  return testing::AssertionSuccess();
}

TEST(StreamTimelineTest, EveryStepStopsAtTheExactTimeOfItsBytes) {
  for (const TimelineRow& row : kRows) {
    StreamTimeline timeline;
    ULONGLONG counted = 0;
    ASSERT_TRUE(Steps(row, &timeline, &counted, row.blockBytes, 1000));
    // A thousand large steps, each a whole number of blocks.
    const ULONGLONG target = row.seconds * row.bytesPerSecond;
    const ULONGLONG large = (target / 1000 / row.blockBytes + 1) * row.blockBytes;
    ASSERT_TRUE(Steps(row, &timeline, &counted, large, 1000));
    ASSERT_TRUE(Steps(row, &timeline, &counted, row.blockBytes, 1000));
    EXPECT_GE(timeline.Next(), static_cast<REFERENCE_TIME>(row.seconds) * 10000000) << row.name;
  }
}

TEST(StreamTimelineTest, ARestartBeginsAtZeroAndANewRateWhereTheLastStopped) {
  StreamTimeline timeline;
  EXPECT_EQ(timeline.Next(), 0);
  EXPECT_EQ(timeline.Advance(4, 176400), 226);
  EXPECT_EQ(timeline.Advance(4, 176400), 453);
  // 22,050 bytes a second from 453 on: 100 bytes end 45,351.47 units later.
  EXPECT_EQ(timeline.Advance(100, 22050), 453 + 45351);
  EXPECT_EQ(timeline.Advance(100, 22050), 453 + 90702);
  timeline.Restart();
  EXPECT_EQ(timeline.Next(), 0);
  EXPECT_EQ(timeline.Advance(100, 22050), 45351);
  // An empty sample moves nothing, even when it brings a new rate.
  EXPECT_EQ(timeline.Advance(0, 176400), 45351);
  EXPECT_EQ(timeline.Advance(4, 176400), 45351 + 226);
}

}  // namespace
