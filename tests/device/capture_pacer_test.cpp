// The device's pacing against a made-up clock: a simulated feed writes blocks at
// chosen times, and the device's thread wakes when the pacer says or when the feed
// writes, as it does on its events.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "device/capture_pacer.h"

namespace {

constexpr REFERENCE_TIME kMs = 10000;
constexpr uint32_t kRate = 48000;
constexpr uint32_t kBlock = 4;  // 16-bit stereo
constexpr uint32_t kBufferFrames = 480;
constexpr REFERENCE_TIME kTarget = 40 * kMs;
// Wine's graph runs a source 200 ms after the call: the first buffers are early.
constexpr REFERENCE_TIME kRunStart = -200 * kMs;

struct Arrival {
  REFERENCE_TIME at;
  uint32_t frames;
};

// The device's side of a simulation: the pacer, what it delivered, and checks of
// the timeline as it goes.
class DeviceSim {
 public:
  DeviceSim() : pacer_(kBufferFrames, kBlock, kRate * kBlock, kTarget) { pacer_.Run(kRunStart); }

  // Runs until `end`, the feed writing `arrivals` (in time order), live from the
  // first of them until the last, or for ever when `liveAfter` is set. The
  // device's thread is held downstream from the run's start until `heldUntil`.
  void Run(const std::vector<Arrival>& arrivals, REFERENCE_TIME end, bool liveAfter = false,
           REFERENCE_TIME heldUntil = kRunStart) {
    size_t next = 0;
    REFERENCE_TIME now = heldUntil;
    REFERENCE_TIME wake = now;
    while (now <= end) {
      while (next < arrivals.size() && arrivals[next].at <= now + countedLate) {
        queue_.push_back(arrivals[next]);
        queued_ += arrivals[next].frames;
        ++next;
      }
      const bool live = next > 0 && (liveAfter || next < arrivals.size());
      for (;;) {
        const CaptureStep step = pacer_.Next({now, queued_, live, countedLate});
        if (!step.deliver) {
          wake = step.wakeAt;
          break;
        }
        Take(step, now);
      }
      // The next wake: the pacer's, or the feed's next write.
      REFERENCE_TIME then = wake > now ? wake : now + 1;
      if (next < arrivals.size() && arrivals[next].at < then) then = arrivals[next].at;
      now = then;
    }
  }

  // How long after reading the clock the device counts the feed's frames.
  REFERENCE_TIME countedLate = 0;
  uint64_t delivered = 0, inserted = 0, silent = 0, dropped = 0, buffers = 0;
  REFERENCE_TIME worstLatency = 0;
  REFERENCE_TIME firstInsertAt = -1;
  std::string fault;

 private:
  // Frames leave the queue oldest first; the latency of a block is the time from
  // its arrival to the delivery of its first frame.
  void Consume(uint32_t frames, REFERENCE_TIME now, bool deliver) {
    while (frames > 0) {
      Arrival& a = queue_.front();
      const uint32_t n = frames < a.frames ? frames : a.frames;
      if (deliver && a.frames != 0 && now - a.at > worstLatency) worstLatency = now - a.at;
      a.frames -= n;
      frames -= n;
      queued_ -= n;
      // Later frames of a block were there as early as its first.
      if (a.frames == 0) queue_.pop_front();
    }
  }
  void Take(const CaptureStep& step, REFERENCE_TIME now) {
    if (step.feedFrames + step.silentFrames != kBufferFrames) fault = "a buffer of another size";
    if (step.discontinuity != (buffers == 0)) fault = "a discontinuity flag in the wrong place";
    const REFERENCE_TIME expectedStart = buffers == 0 ? kRunStart : lastStop_;
    if (step.start != expectedStart) fault = "times that do not follow on";
    if (step.stop != kRunStart + ByteTime((buffers + 1) * kBufferFrames * kBlock, kRate * kBlock)) {
      fault = "a stop that is not the exact time of the bytes";
    }
    if (step.start > now + pacer_.BufferTime()) fault = "a buffer more than one buffer early";
    lastStop_ = step.stop;
    ++buffers;
    Consume(step.dropFrames, now, false);
    dropped += step.dropFrames;
    Consume(step.feedFrames, now, true);
    delivered += step.feedFrames;
    if (step.inserted) {
      inserted += step.silentFrames;
      if (firstInsertAt < 0) firstInsertAt = now;
    } else {
      silent += step.silentFrames;
    }
  }

  CapturePacer pacer_;
  std::deque<Arrival> queue_;
  uint32_t queued_ = 0;
  REFERENCE_TIME lastStop_ = 0;
};

// Blocks of `blockMs` from `first` on, one every `periodUs` microseconds of the
// device's clock, each up to `jitterMs` late (a fixed pseudo-random pattern).
std::vector<Arrival> Feed(REFERENCE_TIME first, int blocks, uint32_t blockMs, int64_t periodUs,
                          int jitterMs) {
  std::vector<Arrival> arrivals;
  uint32_t seed = 7;
  for (int i = 0; i < blocks; ++i) {
    seed = seed * 1103515245u + 12345u;
    const REFERENCE_TIME late = jitterMs > 0 ? (seed >> 16) % (jitterMs * 10) * (kMs / 10) : 0;
    arrivals.push_back({first + i * periodUs * 10 + late, kRate / 1000 * blockMs});
  }
  return arrivals;
}

TEST(CapturePacerTest, WithoutAFeedSilenceGoesOutOnTheClockFromTheRun) {
  DeviceSim sim;
  sim.Run({}, kRunStart + 1000 * kMs);
  EXPECT_EQ(sim.fault, "");
  EXPECT_EQ(sim.buffers, 100u);
  EXPECT_EQ(sim.silent, 100u * kBufferFrames);
  EXPECT_EQ(sim.inserted + sim.dropped + sim.delivered, 0u);
}

TEST(CapturePacerTest, ARealTimeFeedGoesOutAsItComesWithNothingInsertedOrDropped) {
  // Ten-millisecond blocks at every phase against the device's buffers, on time
  // and up to 5 ms late each, and blocks of other sizes.
  const struct {
    const char* name;
    REFERENCE_TIME phase;
    uint32_t blockMs;
    int jitterMs;
  } cases[] = {
      {"in phase", 0, 10, 0},
      {"a millisecond after each buffer", 1 * kMs, 10, 0},
      {"half a buffer out", 5 * kMs, 10, 0},
      {"just before each buffer's end", 99 * kMs / 10, 10, 0},
      {"in phase, up to 5 ms late", 0, 10, 5},
      {"just before each buffer's end, up to 5 ms late", 99 * kMs / 10, 10, 5},
      {"5 ms blocks", 3 * kMs, 5, 2},
      {"20 ms blocks", 7 * kMs, 20, 3},
  };
  for (const auto& c : cases) {
    DeviceSim sim;
    const int blocks = 60000 / static_cast<int>(c.blockMs);
    // The feed starts after some silence: the device's phase is its clock's.
    const std::vector<Arrival> feed =
        Feed(kRunStart + 300 * kMs + c.phase, blocks, c.blockMs, c.blockMs * 1000, c.jitterMs);
    sim.Run(feed, feed.back().at + 100 * kMs);
    EXPECT_EQ(sim.fault, "") << c.name;
    EXPECT_EQ(sim.inserted, 0u) << c.name;
    EXPECT_EQ(sim.dropped, 0u) << c.name;
    EXPECT_EQ(sim.delivered, static_cast<uint64_t>(blocks) * kRate / 1000 * c.blockMs) << c.name;
    // Within one buffer (and the block's own length) of its arrival.
    EXPECT_LE(sim.worstLatency, (10 + c.blockMs) * kMs) << c.name;
  }
}

TEST(CapturePacerTest, AFeedThatStopsIsFollowedBySilenceWithinOneBufferPlusTheTarget) {
  for (REFERENCE_TIME phase = 0; phase < 10 * kMs; phase += kMs) {
    DeviceSim sim;
    const std::vector<Arrival> feed = Feed(kRunStart + 100 * kMs + phase, 100, 10, 10000, 0);
    sim.Run(feed, kRunStart + 2000 * kMs, true);
    EXPECT_EQ(sim.fault, "") << "phase " << phase;
    ASSERT_GE(sim.firstInsertAt, 0) << "phase " << phase;
    EXPECT_LE(sim.firstInsertAt - feed.back().at, 10 * kMs + kTarget) << "phase " << phase;
    EXPECT_EQ(sim.dropped, 0u);
  }
}

TEST(CapturePacerTest, TheLastOfAnEndedStreamGoesOutAtOnceWithSilenceAfterIt) {
  DeviceSim sim;
  // 25 ms, then the stream ends: two whole buffers and half a buffer.
  sim.Run({{kRunStart + 100 * kMs, 1200}}, kRunStart + 500 * kMs);
  EXPECT_EQ(sim.fault, "");
  EXPECT_EQ(sim.delivered, 1200u);
  EXPECT_EQ(sim.inserted, 0u);
  EXPECT_LE(sim.worstLatency, 0);
}

TEST(CapturePacerTest, AudioAheadOfTheClockBeyondTheTargetAndABufferIsDroppedOldestFirst) {
  DeviceSim sim;
  // A second of audio at once, at the run's start: it cannot all be the present.
  sim.Run({{kRunStart, kRate}}, kRunStart, true);
  EXPECT_EQ(sim.fault, "");
  EXPECT_EQ(sim.dropped, kRate - (kRate / 1000 * 40 + kBufferFrames));
}

TEST(CapturePacerTest, AudioThatWaitedWhileDownstreamHeldTheDeviceGoesOutWithNoneDropped) {
  // A real-time feed from the run's start, while downstream holds the device's
  // thread for a second: the audio that piled up is that of the timeline's own
  // times, and goes out at once, with nothing dropped or inserted.
  DeviceSim sim;
  const std::vector<Arrival> feed = Feed(kRunStart, 200, 10, 10000, 0);
  sim.Run(feed, feed.back().at + 100 * kMs, false, kRunStart + 1000 * kMs);
  EXPECT_EQ(sim.fault, "");
  EXPECT_EQ(sim.dropped, 0u);
  EXPECT_EQ(sim.inserted, 0u);
  EXPECT_EQ(sim.delivered, 200u * kBufferFrames);
}

TEST(CapturePacerTest, AudioThatCameWhileTheThreadWasHeldUpAfterTheClockIsNotDropped) {
  // A real-time feed, and a device thread held up for 60 ms (a loaded machine's
  // turn) each time between reading the clock and counting the feed's frames: the
  // audio of those 60 ms is the present, not audio ahead of the clock.
  DeviceSim sim;
  sim.countedLate = 60 * kMs;
  const std::vector<Arrival> feed = Feed(kRunStart, 200, 10, 10000, 0);
  sim.Run(feed, feed.back().at + 100 * kMs);
  EXPECT_EQ(sim.fault, "");
  EXPECT_EQ(sim.dropped, 0u);
  EXPECT_EQ(sim.inserted, 0u);
  EXPECT_EQ(sim.delivered, 200u * kBufferFrames);
}

TEST(CapturePacerTest, AFeedWhoseClockDriftsIsFilledOrDroppedByItsDriftOnly) {
  // 0.1 % slow and fast against the device's clock, for three minutes.
  const struct {
    const char* name;
    int64_t periodUs;
  } cases[] = {{"0.1 % slow", 10010}, {"0.1 % fast", 9990}};
  for (const auto& c : cases) {
    DeviceSim sim;
    const int blocks = 18000;
    const std::vector<Arrival> feed = Feed(kRunStart + 100 * kMs, blocks, 10, c.periodUs, 2);
    sim.Run(feed, feed.back().at, true);
    EXPECT_EQ(sim.fault, "") << c.name;
    // 180 ms of drift, less what the queue and the slack take up first (at most
    // the target and two buffers), and never more than a buffer beyond it.
    const uint64_t drift = kRate / 1000 * 180;
    const uint64_t moved = c.periodUs > 10000 ? sim.inserted : sim.dropped;
    EXPECT_LE(moved, drift + kBufferFrames) << c.name;
    EXPECT_GE(moved + kRate / 1000 * 60, drift) << c.name;
    EXPECT_EQ(c.periodUs > 10000 ? sim.dropped : sim.inserted, 0u) << c.name;
    EXPECT_LE(sim.worstLatency, kTarget + 2 * 10 * kMs) << c.name;
  }
}

TEST(CapturePacerTest, EachRunStartsAgainWithADiscontinuity) {
  CapturePacer pacer(kBufferFrames, kBlock, kRate * kBlock, kTarget);
  pacer.Run(kRunStart);
  CaptureStep step = pacer.Next({kRunStart + 10 * kMs, 0, false});
  ASSERT_TRUE(step.deliver);
  EXPECT_TRUE(step.discontinuity);
  EXPECT_EQ(step.start, kRunStart);
  step = pacer.Next({kRunStart + 20 * kMs, 0, false});
  EXPECT_FALSE(step.discontinuity);
  // Run again after a pause whose stream time is before where the last buffer
  // stopped: the run starts there, never earlier.
  pacer.Run(kRunStart + 15 * kMs, true);
  step = pacer.Next({kRunStart + 30 * kMs, 0, false});
  ASSERT_TRUE(step.deliver);
  EXPECT_TRUE(step.discontinuity);
  EXPECT_EQ(step.start, kRunStart + 20 * kMs);
  // Paused and run again: the stream time went on while paused.
  pacer.Run(5000 * kMs, true);
  step = pacer.Next({5000 * kMs, 0, false});
  EXPECT_FALSE(step.deliver);
  EXPECT_EQ(step.wakeAt, 5010 * kMs);
  step = pacer.Next({5010 * kMs, 0, false});
  ASSERT_TRUE(step.deliver);
  EXPECT_TRUE(step.discontinuity);
  EXPECT_EQ(step.start, 5000 * kMs);
}

}  // namespace
