#include <gtest/gtest.h>

#include "feed/feed_pace.h"

namespace {

constexpr uint32_t kByteRate = 192000;        // 48 kHz, 16-bit stereo
constexpr uint32_t kTenMs = kByteRate / 100;  // bytes
constexpr int64_t kMs = 10000;                // 100 ns units

// A producer that pushes `blocks` ten-millisecond blocks as fast as it can from
// `now` on, waiting as long as each push says; the time after the last.
int64_t PushAtOnce(feed::FeedPace* pace, int64_t now, int blocks) {
  for (int i = 0; i < blocks; ++i) now += pace->Wrote(now, kTenMs, kByteRate);
  return now;
}

TEST(FeedPaceTest, ARealTimeProducerNeverWaits) {
  feed::FeedPace pace;
  // Ten-millisecond blocks on time, a little early and a little late.
  const int64_t jitter[] = {0, -3, 4, -2, 1, 5, -5, 0};
  for (int i = 0; i < 1000; ++i) {
    EXPECT_EQ(pace.Wrote(1000 * kMs + i * 10 * kMs + jitter[i % 8] * kMs, kTenMs, kByteRate), 0)
        << "block " << i;
  }
}

TEST(FeedPaceTest, AFasterProducerRunsAheadByTheTargetAndNoMore) {
  feed::FeedPace pace;
  // Ten seconds of audio pushed as fast as possible takes ten seconds less the
  // target: the first target's worth goes at once, the rest in real time.
  EXPECT_EQ(PushAtOnce(&pace, 0, 1000), 1000 * 10 * kMs - feed::kLatencyTarget);
}

TEST(FeedPaceTest, AProducerThatStalledIsNotOwedTheTimeItLost) {
  feed::FeedPace pace;
  int64_t now = 0;
  for (int i = 0; i < 100; ++i, now += 10 * kMs) EXPECT_EQ(pace.Wrote(now, kTenMs, kByteRate), 0);
  // A second's stall, then a burst of half a second: it may run ahead of the
  // moment it came back by the target only.
  now += 1000 * kMs;
  EXPECT_EQ(PushAtOnce(&pace, now, 50) - now, 500 * kMs - feed::kLatencyTarget);
}

TEST(FeedPaceTest, ARestartedStreamIsOnTimeAgain) {
  feed::FeedPace pace;
  const int64_t end = PushAtOnce(&pace, 0, 20);
  EXPECT_EQ(end, 200 * kMs - feed::kLatencyTarget);
  pace.Restart();
  // The new stream's first target's worth goes at once again.
  EXPECT_EQ(PushAtOnce(&pace, end, 4), end);
}

}  // namespace
