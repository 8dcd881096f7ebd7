// Several threads pushing into one filter while others change its format and
// cycle it through Stop, Pause and Run (reconnecting it now and then while
// stopped), with a downstream that keeps some samples, refuses some and stops the
// filter from inside some deliveries. Every call must return; between stops the
// timeline must run on without a gap; and the bytes accepted downstream must be
// exactly those of the pushes that succeeded. The run prints its figures.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "start_gate.h"
#include "stress_downstream.h"
#include "timeline_audit.h"
#include "unexpected_results.h"
#include "wav_source_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

// The run is bounded by counts. ThreadSanitizer slows every access several
// times over, so it makes fewer of each.
#if defined(__SANITIZE_THREAD__)
constexpr int kScale = 2;
#else
constexpr int kScale = 1;
#endif
constexpr int kPushThreads = 4;
constexpr int kPushesPerThread = 10000 / kScale;
constexpr int kStateCycles = 2000 / kScale;
constexpr int kFormatChanges = 10000 / kScale;
constexpr int kAcceptedPerRun = 16;    // pushes
constexpr int kReconnectEvery = 20;    // state cycles
constexpr int kEndOfStreamEvery = 97;  // pushes
// On a loaded machine the pushers may finish while the state changer has let
// few runs go by, and the downstream's rota (its stop from inside a Receive at
// every 211th) not come round: the pushers then go on, up to this many times
// their count, until the downstream has done each of its deeds once, and the
// state changer cycles while they do. Then a push that finds the filter stopped
// waits for the next run: pushers spinning on a stopped filter starved the state
// changer on two cores.
constexpr int kStretch = 8;
// A call that has not returned after this long, with no other call returning
// either, is taken for a deadlock.
constexpr auto kCallBound = std::chrono::seconds(20);

// Three formats of the same block size: byte counts do not change with the format,
// durations do.
MediaType Format(int i) {
  static const DWORD rates[] = {44100, 22050, 48000};
  return PcmType(rates[i % 3], 2, 16);
}

struct Figures {
  long pushes = 0;
  long pushesAccepted = 0;
  long pushesFailed = 0;
  long endOfStreams = 0;
  long stateChanges = 0;
  long reconnections = 0;
  long formatChanges = 0;
  long gaps = 0;
  long missedResets = 0;
  long misstamped = 0;
  long corrupted = 0;
  long long bytesPushed = 0;
  long long bytesDelivered = 0;
  long long bytesLost = 0;
  long long bytesDuplicated = 0;
};

void Print(const Figures& f, const StressDownstream& downstream) {
  std::printf(
      "stress: %ld pushes (%ld accepted, %ld failed, %ld end-of-stream), %ld state changes "
      "(%d from inside Receive), %ld reconnections, %ld format changes; downstream kept %d "
      "samples and refused %d\n"
      "stress: 0 hangs, %ld timeline gaps, %ld missed resets, %ld misstamped samples, "
      "%ld corrupted samples, %lld bytes pushed and accepted, %lld delivered, %lld lost, "
      "%lld duplicated\n",
      f.pushes, f.pushesAccepted, f.pushesFailed, f.endOfStreams, f.stateChanges,
      downstream.StopsFromReceive(), f.reconnections, f.formatChanges, downstream.Held(),
      downstream.Refused(), f.gaps, f.missedResets, f.misstamped, f.corrupted, f.bytesPushed,
      f.bytesDelivered, f.bytesLost, f.bytesDuplicated);
  std::fflush(stdout);
}

[[noreturn]] void EndHungRun(const char* what, long callsReturned) {
  std::printf("stress: 1 hangs after %ld calls returned\n", callsReturned);
  ADD_FAILURE() << what << ": no call returned for " << kCallBound.count() << " s, a deadlock";
  std::fflush(nullptr);
  std::_Exit(3);
}

// Waits for every task. While any call keeps returning the run is alive; when
// none has returned for kCallBound the run is hung, and it ends there, since the
// stuck threads still hold what cleaning up would free.
void WaitForAll(std::vector<std::future<void>>& tasks, const std::atomic<long>& callsReturned) {
  long seen = callsReturned.load(std::memory_order_relaxed);
  Clock::time_point lastReturn = Clock::now();
  for (auto& task : tasks) {
    while (task.wait_for(std::chrono::milliseconds(250)) != std::future_status::ready) {
      const long now = callsReturned.load(std::memory_order_relaxed);
      if (now != seen) {
        seen = now;
        lastReturn = Clock::now();
      } else if (Clock::now() - lastReturn > kCallBound) {
        EndHungRun("waiting for the threads", now);
      }
    }
  }
}

// Spreads the state and format changes over the pushes: a changer waits until the
// pushers have made, or had accepted, a number of pushes. Counting is lock-free;
// the lock is taken only every few pushes, to wake the waiting changers.
class Pacer {
 public:
  void Pushed(bool accepted) {
    if (accepted) acceptedPushes.fetch_add(1, std::memory_order_relaxed);
    if ((pushes.fetch_add(1, std::memory_order_relaxed) + 1) % kWakeEvery == 0) Wake();
  }
  // The pushers are done: every wait ends.
  void Done() {
    done.store(true);
    Wake();
  }
  // Until `count` pushes have been made in all.
  void WaitForPushes(long count) {
    Wait([&] { return pushes.load(std::memory_order_relaxed) >= count; });
  }
  // The state changer has begun a run; it is done changing.
  void RunBegan() {
    runsBegun.fetch_add(1);
    Wake();
  }
  void ChangerDone() {
    changerDone.store(true);
    Wake();
  }
  long RunsBegun() const { return runsBegun.load(); }
  // Until a run after the first `seen` has begun, or the changer is done.
  void WaitForRunAfter(long seen) {
    Wait([&] { return runsBegun.load() > seen || changerDone.load(); });
  }
  // Until `more` further pushes have been accepted, or `interrupted` says that
  // cannot happen.
  template <typename Interrupted>
  void WaitForAccepted(long more, Interrupted interrupted) {
    const long target = acceptedPushes.load(std::memory_order_relaxed) + more;
    Wait([&] { return acceptedPushes.load(std::memory_order_relaxed) >= target || interrupted(); });
  }

 private:
  static constexpr long kWakeEvery = 8;
  void Wake() {
    { std::lock_guard<std::mutex> hold(lock); }
    changed.notify_all();
  }
  template <typename Ready>
  void Wait(Ready ready) {
    std::unique_lock<std::mutex> hold(lock);
    if (!changed.wait_for(hold, kCallBound, [&] { return done.load() || ready(); })) {
      EndHungRun("waiting for the pushers", pushes.load(std::memory_order_relaxed));
    }
  }

  std::atomic<long> pushes{0};
  std::atomic<long> runsBegun{0};
  std::atomic<bool> changerDone{false};
  std::atomic<long> acceptedPushes{0};
  std::atomic<bool> done{false};
  std::mutex lock;
  std::condition_variable changed;
};

// Wine's memory allocator has two races that a real allocator does not: see
// StartGate, and a decommit that meets a sample being released on another thread
// can leave a push waiting in GetBuffer for ever. Under Wine, then, the filter
// starts only while no push is in progress, and the state changer stops it only
// while the downstream gives nothing back; natively both overlap freely.
constexpr bool kWine = WS_PLATFORM_WINDOWS != 0;

// What a push thread did.
struct PushLog {
  std::vector<std::pair<LONG, LONG>> accepted;  // tag id, bytes
  long calls = 0;
  long failed = 0;
  long endOfStreams = 0;
};

class PushStressTest : public WavSourceTest {};

TEST_F(PushStressTest, PushesFormatAndStateChangesFromManyThreads) {
  ConnectAndPause(Format(0));
  ASSERT_EQ(filter->Run(0), S_OK);
  StopCounts stops;
  StressDownstream downstream(&peer, filter.Get(), &stops, {13, 7, 211});
  std::atomic<long> callsReturned{0};
  Pacer pacer;
  StartGate gate(kCallBound, [](const char* what) { EndHungRun(what, 0); });
  std::atomic<int> pushersLeft{kPushThreads};
  UnexpectedResults unexpected;
  Figures figures;

  std::vector<PushLog> logs(kPushThreads);
  std::vector<std::future<void>> tasks;
  for (int t = 0; t < kPushThreads; ++t) {
    tasks.push_back(std::async(std::launch::async, [&, t] {
      PushLog& log = logs[t];
      std::vector<BYTE> bytes;
      ULONG seed = 12345u + static_cast<ULONG>(t);
      long runsSeen = 0;
      bool foundStopped = false;
      for (int i = 0; i < kPushesPerThread * kStretch; ++i) {
        if (i >= kPushesPerThread) {
          if (downstream.DidEachOnce()) break;
          if (foundStopped) pacer.WaitForRunAfter(runsSeen);
        }
        runsSeen = pacer.RunsBegun();
        foundStopped = false;
        bool accepted = false;
        if (i % kEndOfStreamEvery == kEndOfStreamEvery - 1) {
          const HRESULT hr = gate.Push([&] { return push->Push(nullptr, 0); });
          if (hr != S_OK && hr != VFW_E_NOT_CONNECTED) unexpected.Note("end of stream", hr);
          ++log.endOfStreams;
        } else {
          seed = seed * 1103515245u + 12345u;
          const LONG blocks = 2 + static_cast<LONG>((seed >> 16) % 399);  // 8 to 1,600 bytes
          bytes.resize(static_cast<size_t>(blocks) * 4);
          const PushTag tag{(t * kStretch) * kPushesPerThread + i, stops.returned.load()};
          WriteTaggedPush(tag, &bytes);
          const HRESULT hr = gate.Push([&] { return push->Push(bytes.data(), blocks); });
          accepted = hr == S_OK;
          if (accepted) {
            log.accepted.emplace_back(tag.id, static_cast<LONG>(bytes.size()));
          } else if (hr == E_FAIL || hr == StressDownstream::kRefusal) {
            // Stopped, unconnected, or refused downstream.
            ++log.failed;
            foundStopped = hr == E_FAIL;
          } else {
            unexpected.Note("Push", hr);
          }
        }
        ++log.calls;
        callsReturned.fetch_add(1, std::memory_order_relaxed);
        pacer.Pushed(accepted);
      }
      if (--pushersLeft == 0) pacer.Done();
    }));
  }
  // Written by the threads, read once they are done.
  long stateChanges = 0;
  long reconnections = 0;
  long formatChanges = 0;
  tasks.push_back(std::async(std::launch::async, [&] {
    // Reconnecting creates an allocator, which needs COM on this thread.
    CoInitialize(nullptr);
    for (int i = 0; i < kStateCycles || (pushersLeft > 0 && i < kStateCycles * kStretch); ++i) {
      const auto stop = [&] { return CountedStop(filter.Get(), &stops); };
      unexpected.Check("Stop", kWine ? downstream.WithoutRelease(stop) : stop());
      if (i % kReconnectEvery == kReconnectEvery - 1) {
        // Only this thread starts the filter, so it is still stopped here. Once
        // the pin is disconnected no sample can arrive; those kept go back while
        // the peer still holds their allocator.
        unexpected.Check("Disconnect", pin->Disconnect());
        downstream.Flush();
        unexpected.Check("the peer's Disconnect", peer.Disconnect());
        unexpected.Check("Connect", pin->Connect(&peer, nullptr));
        ++reconnections;
      }
      // The run lasts some accepted pushes, or until a Receive stops the filter.
      const LONG stopsBefore = stops.started.load();
      gate.WithNoPush([&] {
        unexpected.Check("Pause", filter->Pause());
        unexpected.Check("Run", filter->Run(0));
      });
      stateChanges += 3;
      callsReturned.fetch_add(1, std::memory_order_relaxed);
      pacer.RunBegan();
      pacer.WaitForAccepted(kAcceptedPerRun, [&] { return stops.started.load() != stopsBefore; });
    }
    pacer.ChangerDone();
    CoUninitialize();
  }));
  tasks.push_back(std::async(std::launch::async, [&] {
    const MediaType formats[] = {Format(0), Format(1), Format(2)};
    for (int i = 0; i < kFormatChanges; ++i) {
      pacer.WaitForPushes(static_cast<long>(i) * kPushThreads * kPushesPerThread / kFormatChanges);
      unexpected.Check("SetFormat", push->SetFormat(&formats[i % 3]));
      ++formatChanges;
      callsReturned.fetch_add(1, std::memory_order_relaxed);
    }
  }));

  WaitForAll(tasks, callsReturned);
  ASSERT_EQ(CountedStop(filter.Get(), &stops), S_OK);
  downstream.Finish();

  // What the pushes say was taken.
  std::map<LONG, LONG> pushed;  // tag id -> bytes
  for (const PushLog& log : logs) {
    figures.pushes += log.calls;
    figures.pushesAccepted += static_cast<long>(log.accepted.size());
    figures.pushesFailed += log.failed;
    figures.endOfStreams += log.endOfStreams;
    for (const auto& a : log.accepted) {
      pushed[a.first] = a.second;
      figures.bytesPushed += a.second;
    }
  }
  figures.stateChanges = stateChanges + downstream.StopsFromReceive();
  figures.reconnections = reconnections;
  figures.formatChanges = formatChanges;

  // What arrived, in the order it arrived.
  std::map<LONG, int> acceptedCopies;
  TimelineAudit audit;
  const std::vector<Delivery>& deliveries = downstream.Deliveries();
  for (size_t i = 0; i < deliveries.size(); ++i) {
    const Delivery& d = deliveries[i];
    if (!d.intact) ++figures.corrupted;
    const TimelineAudit::Verdict verdict =
        audit.Check(d.discontinuity, d.start, d.stop, d.length, d.avgBytesPerSec);
    if (verdict.misstamped) ++figures.misstamped;
    if (verdict.gap) {
      ++figures.gaps;
    } else if (!d.discontinuity && deliveries[i - 1].stopsStartedBefore < d.tag.stopsAtCall) {
      // A stop began after the sample before was delivered and returned before
      // this push was made, yet this push continued that timeline.
      ++figures.missedResets;
    }
    if (d.result == S_OK) {
      figures.bytesDelivered += d.length;
      const auto found = pushed.find(d.tag.id);
      if (found == pushed.end() || found->second != d.length || ++acceptedCopies[d.tag.id] > 1) {
        figures.bytesDuplicated += d.length;
      }
    }
  }
  for (const auto& p : pushed) {
    if (acceptedCopies.count(p.first) == 0) figures.bytesLost += p.second;
  }

  Print(figures, downstream);
  EXPECT_EQ(unexpected.Count(), 0) << "the first: " << unexpected.First();
  EXPECT_EQ(figures.gaps, 0);
  EXPECT_EQ(figures.missedResets, 0);
  EXPECT_EQ(figures.misstamped, 0);
  EXPECT_EQ(figures.corrupted, 0);
  EXPECT_EQ(figures.bytesLost, 0);
  EXPECT_EQ(figures.bytesDuplicated, 0);
  EXPECT_EQ(figures.bytesDelivered, figures.bytesPushed);
  // The run exercised what it claims to.
  EXPECT_GT(figures.pushesAccepted, 0);
  EXPECT_GT(downstream.Held(), 0);
  EXPECT_GT(downstream.Refused(), 0);
  EXPECT_GT(downstream.StopsFromReceive(), 0);
}

}  // namespace
