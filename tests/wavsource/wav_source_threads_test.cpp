// Pushes, format changes and state changes from several threads at once: every
// call returns, and each stretch of the timeline between stops is contiguous.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "start_gate.h"
#include "wav_source_fixture.h"

namespace {

constexpr auto kCallBound = std::chrono::seconds(60);

// A call that has not returned within kCallBound is a deadlock: the run ends
// there rather than hangs.
[[noreturn]] void EndHungRun(const char* what) {
  ADD_FAILURE() << what << " did not return within " << kCallBound.count() << " s";
  std::fflush(nullptr);
  std::_Exit(1);
}

void JoinWithin(std::vector<std::future<void>>& tasks) {
  const auto deadline = std::chrono::steady_clock::now() + kCallBound;
  for (auto& t : tasks) {
    if (t.wait_until(deadline) != std::future_status::ready) EndHungRun("a call");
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

  // Under Wine the filter is paused only between pushes; natively everything
  // overlaps.
  StartGate gate(kCallBound, &EndHungRun);
  std::vector<std::future<void>> tasks;
  for (int t = 0; t < 4; ++t) {
    tasks.push_back(std::async(std::launch::async, [&, t] {
      std::vector<BYTE> bytes(400, static_cast<BYTE>(t));
      for (int i = 0; i < 300; ++i) {
        if (gate.Push([&] { return push->Push(bytes.data(), 100); }) != S_OK) continue;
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
      gate.WithNoPush([&] {
        filter->Pause();
        filter->Run(0);
        std::lock_guard<std::mutex> count(progressLock);
        deliveredBefore = delivered;
      });
      std::unique_lock<std::mutex> wait(progressLock);
      progressed.wait_for(wait, std::chrono::seconds(20),
                          [&] { return delivered > deliveredBefore || pushersLeft == 0; });
    }
  }));
  std::vector<std::future<void>> pushers(std::make_move_iterator(tasks.begin()),
                                         std::make_move_iterator(tasks.begin() + 4));
  JoinWithin(pushers);
  done = true;
  std::vector<std::future<void>> others(std::make_move_iterator(tasks.begin() + 4),
                                        std::make_move_iterator(tasks.end()));
  JoinWithin(others);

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
