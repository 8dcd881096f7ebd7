// Pushes, format changes and state changes from several threads at once: every
// call returns, and each stretch of the timeline between stops is contiguous and
// stamped with the exact times of its bytes.
// Readers of the filter's and the pin's state run through state changes and
// reconnections; built with ThreadSanitizer, a read without its guard is a race.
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
#include "timeline_audit.h"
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
  TimelineAudit audit;
  for (size_t i = 0; i < Samples().size(); ++i) {
    const ReceivedSample& s = Samples()[i];
    const TimelineAudit::Verdict verdict =
        audit.Check(s.discontinuity == S_OK, s.start, s.stop, s.length, AvgBytesPerSecOf(s.type));
    EXPECT_FALSE(verdict.gap) << "sample " << i << " leaves a gap";
    EXPECT_FALSE(verdict.misstamped) << "sample " << i << " is not stamped with its bytes' times";
  }
}

// One round of everything a graph reads from another thread, each answer one the
// filter could give, and everything handed out released.
void ReadOnce(IBaseFilter* filter, IPin* pin, IPin* peer, const MediaType* formats, size_t count) {
  const auto isFormat = [&](const AM_MEDIA_TYPE& type) {
    for (size_t i = 0; i < count; ++i) {
      if (formats[i].Equals(type)) return true;
    }
    return false;
  };
  FILTER_STATE state = State_Stopped;
  const HRESULT stateResult = filter->GetState(0, &state);
  // A live source cannot cue: paused, it says so.
  EXPECT_EQ(stateResult, state == State_Paused ? VFW_S_CANT_CUE : S_OK) << state;
  EXPECT_TRUE(state == State_Stopped || state == State_Paused || state == State_Running) << state;

  IPin* connected = nullptr;
  const HRESULT hr = pin->ConnectedTo(&connected);
  EXPECT_TRUE((hr == S_OK && connected == peer) ||
              (hr == VFW_E_NOT_CONNECTED && connected == nullptr))
      << std::hex << hr;
  if (connected != nullptr) connected->Release();

  AM_MEDIA_TYPE type;
  const HRESULT typed = pin->ConnectionMediaType(&type);
  EXPECT_TRUE((typed == S_OK && isFormat(type)) || typed == VFW_E_NOT_CONNECTED)
      << std::hex << typed;
  ReleaseMediaTypeRecord(&type);

  LPWSTR id = nullptr;
  EXPECT_EQ(pin->QueryId(&id), S_OK);
  CoTaskMemFree(id);

  ComPtr<IEnumPins> pins;
  ASSERT_EQ(filter->EnumPins(pins.Put()), S_OK);
  IPin* found = nullptr;
  EXPECT_EQ(pins->Next(1, &found, nullptr), S_OK);
  EXPECT_EQ(found, pin);
  if (found != nullptr) found->Release();

  ComPtr<IEnumMediaTypes> types;
  ASSERT_EQ(pin->EnumMediaTypes(types.Put()), S_OK);
  AM_MEDIA_TYPE* offered = nullptr;
  EXPECT_EQ(types->Next(1, &offered, nullptr), S_OK);
  EXPECT_TRUE(offered != nullptr && isFormat(*offered));
  DeleteMediaTypeRecord(offered);
}

TEST_F(WavSourceTest, ReadersThroughStateChangesAndReconnections) {
  const MediaType formats[] = {CdAudio(), PcmType(22050, 1, 16)};
  ConnectAndPause(formats[0]);
  ASSERT_EQ(filter->Run(0), S_OK);
  std::atomic<bool> done{false};
  // The changer goes on only once the reader has read again, so that every
  // stage of the cycle meets reads.
  std::mutex readLock;
  std::condition_variable readAgain;
  long reads = 0;

  std::vector<std::future<void>> tasks;
  tasks.push_back(std::async(std::launch::async, [&] {
    while (!done) {
      ReadOnce(filter.Get(), pin.Get(), &peer, formats, 2);
      {
        std::lock_guard<std::mutex> hold(readLock);
        ++reads;
      }
      readAgain.notify_all();
    }
  }));
  tasks.push_back(std::async(std::launch::async, [&] {
    // Reconnecting creates an allocator, which needs COM on this thread.
    CoInitialize(nullptr);
    const auto afterARead = [&] {
      std::unique_lock<std::mutex> wait(readLock);
      const long before = reads;
      if (!readAgain.wait_for(wait, kCallBound, [&] { return reads > before; }))
        EndHungRun("a read");
    };
    for (int i = 0; i < 60; ++i) {
      EXPECT_EQ(filter->Stop(), S_OK);
      afterARead();
      EXPECT_EQ(pin->Disconnect(), S_OK);
      EXPECT_EQ(peer.Disconnect(), S_OK);
      afterARead();
      EXPECT_EQ(push->SetFormat(&formats[(i + 1) % 2]), S_OK);
      EXPECT_EQ(pin->Connect(&peer, nullptr), S_OK);
      afterARead();
      EXPECT_EQ(filter->Pause(), S_OK);
      afterARead();
      EXPECT_EQ(filter->Run(0), S_OK);
      afterARead();
    }
    done = true;
    CoUninitialize();
  }));
  JoinWithin(tasks);
}

}  // namespace
