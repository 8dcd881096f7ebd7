// Pushes, format changes and state changes from several threads at once: every
// call returns, and each stretch of the timeline between stops is contiguous.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "wav_source_fixture.h"

namespace {

constexpr bool kWine = WS_PLATFORM_WINDOWS != 0;

// Waits for every task within a bound; a task still running then means a
// deadlock, and the run ends rather than hangs.
void JoinWithin(std::vector<std::future<void>>& tasks, std::chrono::seconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (auto& t : tasks) {
    if (t.wait_until(deadline) != std::future_status::ready) {
      ADD_FAILURE() << "a call did not return within " << bound.count() << " s";
      std::fflush(nullptr);
      std::_Exit(1);
    }
  }
}

TEST_F(WavSourceTest, PushesFormatChangesAndStateChangesTogether) {
  ConnectAndPause();
  ASSERT_EQ(filter->Run(0), S_OK);
  const MediaType stereo = CdAudio();
  const MediaType mono = PcmType(22050, 1, 16);
  std::atomic<bool> done{false};
  // Each run lasts until a push is delivered in it (or the pushers are done):
  // otherwise, on a busy machine, the state changer can keep the filter stopped
  // through every push.
  std::mutex progressLock;
  std::condition_variable progressed;
  int delivered = 0;
  int pushersLeft = 4;

  // Wine's memory allocator can hand out a buffer it does not have, or leave a
  // GetBuffer waiting for ever, when it is committed again while a push is still
  // inside GetBuffer after a decommit. Under Wine the filter is therefore paused
  // only between pushes; natively everything overlaps.
  std::shared_mutex startGate;
  const auto pushOnce = [&](const BYTE* data) {
    if (!kWine) return push->Push(data, 100);
    std::shared_lock<std::shared_mutex> hold(startGate);
    return push->Push(data, 100);
  };
  std::vector<std::future<void>> tasks;
  for (int t = 0; t < 4; ++t) {
    tasks.push_back(std::async(std::launch::async, [&, t] {
      std::vector<BYTE> bytes(400, static_cast<BYTE>(t));
      for (int i = 0; i < 300; ++i) {
        if (pushOnce(bytes.data()) != S_OK) continue;
        {
          std::lock_guard<std::mutex> hold(progressLock);
          ++delivered;
        }
        progressed.notify_all();
      }
      {
        std::lock_guard<std::mutex> hold(progressLock);
        --pushersLeft;
      }
      progressed.notify_all();
    }));
  }
  tasks.push_back(std::async(std::launch::async, [&] {
    for (int i = 0; !done && i < 2000; ++i) push->SetFormat(i % 2 ? &mono : &stereo);
  }));
  tasks.push_back(std::async(std::launch::async, [&] {
    for (int i = 0; i < 50; ++i) {
      filter->Stop();
      int deliveredBefore = 0;
      {
        std::unique_lock<std::shared_mutex> hold(startGate, std::defer_lock);
        if (kWine) hold.lock();
        filter->Pause();
        filter->Run(0);
        std::lock_guard<std::mutex> count(progressLock);
        deliveredBefore = delivered;
      }
      std::unique_lock<std::mutex> wait(progressLock);
      progressed.wait_for(wait, std::chrono::seconds(20),
                          [&] { return delivered > deliveredBefore || pushersLeft == 0; });
    }
  }));
  std::vector<std::future<void>> pushers(std::make_move_iterator(tasks.begin()),
                                         std::make_move_iterator(tasks.begin() + 4));
  JoinWithin(pushers, std::chrono::seconds(60));
  done = true;
  std::vector<std::future<void>> others(std::make_move_iterator(tasks.begin() + 4),
                                        std::make_move_iterator(tasks.end()));
  JoinWithin(others, std::chrono::seconds(60));

  ASSERT_EQ(static_cast<int>(Samples().size()), delivered);
  ASSERT_GT(delivered, 0);
  for (size_t i = 1; i < Samples().size(); ++i) {
    const ReceivedSample& s = Samples()[i];
    if (s.start == 0) {
      EXPECT_EQ(s.discontinuity, S_OK) << i;
      continue;
    }
    EXPECT_EQ(s.start, Samples()[i - 1].stop) << "sample " << i << " leaves a gap";
    EXPECT_EQ(s.discontinuity, S_FALSE) << i;
  }
}

}  // namespace
