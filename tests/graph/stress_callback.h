// A Sample Grabber callback for the graph stress test: it records what identifies
// each sample (the tag its push wrote, its length and stamp), keeps some samples
// for a while on a thread of its own (the next push then waits for the single
// buffer), and stops the graph from inside some callbacks, as a host may.
//
// Wine 8's memory allocator strands a GetBuffer for ever when it is decommitted
// while another thread is giving a sample back (ReleaseBuffer has freed the
// buffer but not yet signalled it; Decommit then closes the semaphore the push is
// waiting on). Seen here as a push stuck in quartz's BaseMemAllocator_GetBuffer
// after the graph had stopped, about once in fifty samples given back during a
// stop. So no kept sample is given back while the control thread stops the
// graph: its stops go through WithoutRelease.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "hang_watch.h"
#include "platform.h"
#include "tagged_push.h"
// After platform.h: the grabber's interfaces need the SDK's COM declarations.
#include <qedit.h>

// Stops begun and returned, counted by everyone who stops the graph.
struct StopCounts {
  std::atomic<LONG> started{0};
  std::atomic<LONG> returned{0};
};

struct Arrival {
  PushTag tag;
  bool intact = false;  // the bytes are the pattern of their tag
  LONG length = 0;
  HRESULT timeResult = E_FAIL;
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  bool discontinuity = false;
  DWORD avgBytesPerSec = 0;  // of the type the sample carries, else of the connection
  LONG stopsStartedBefore = 0;
};

class StressCallback : public ISampleGrabberCB {
 public:
  struct Rota {
    int holdPercent;   // of samples kept for up to kMaxHold after the callback returns
    int stopPermille;  // of callbacks that stop the graph
  };
  // Reads the tag of a push from a sample's bytes.
  using ReadFn = bool (*)(const BYTE* bytes, LONG length, PushTag* tag);
  // `editing` is held by whoever changes the graph's connections: a callback that
  // cannot take it at once does not stop the graph (see SampleCB).
  StressCallback(Rota rota, ReadFn read, unsigned seed, HangWatch* watch, StopCounts* stops,
                 std::mutex* editing);
  ~StressCallback();
  StressCallback(const StressCallback&) = delete;
  StressCallback& operator=(const StressCallback&) = delete;

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP SampleCB(double sampleTime, IMediaSample* sample) override;
  STDMETHODIMP BufferCB(double sampleTime, BYTE* buffer, LONG length) override;

  // The graph the callbacks stop; the test holds it.
  void SetControl(IMediaControl* graphControl) { control = graphControl; }
  // The byte rate of samples that carry no media type of their own.
  void SetConnectionRate(DWORD rate) { connectionRate = rate; }
  // Gives back every kept sample before it returns, and keeps none until Resume:
  // a sample must not outlive its allocator, which a disconnection releases.
  void Flush();
  void Resume();
  // Makes a call (a stop of the graph) while no kept sample is being given back.
  template <typename Call>
  HRESULT WithoutRelease(Call call) {
    std::lock_guard<std::mutex> hold(releaseLock);
    return call();
  }
  // From now on the callback only records.
  void Quiet() { quiet = true; }
  // Ends the releasing thread, which first gives back every kept sample.
  void Finish();

  std::vector<Arrival> Take();
  ULONG References() const { return references; }
  long Held() const { return held; }
  long StopsFromCallback() const { return stopsFromCallback; }
  long StopsSkipped() const { return stopsSkipped; }
  // Kept samples whose release waited for a stop of the graph to end.
  long ReleasesDeferred() const { return releasesDeferred; }

 private:
  using Clock = std::chrono::steady_clock;
  struct Kept {
    IMediaSample* sample;
    Clock::time_point due;
  };
  void ReleaseKept();

  const Rota rota;
  const ReadFn read;
  HangWatch* const watch;
  StopCounts* const stops;
  std::mutex* const editing;
  IMediaControl* control = nullptr;
  std::atomic<DWORD> connectionRate{0};
  std::atomic<bool> quiet{false};
  std::atomic<ULONG> references{0};

  // Callbacks come one at a time (pushes are serialised), but Take may not.
  std::mutex recordLock;
  std::mt19937 random;
  std::vector<Arrival> arrivals;
  std::atomic<long> held{0};
  std::atomic<long> stopsFromCallback{0};
  std::atomic<long> stopsSkipped{0};
  std::atomic<long> releasesDeferred{0};

  // Held while a kept sample is given back, and by WithoutRelease.
  std::mutex releaseLock;

  std::mutex keptLock;
  std::condition_variable keptChanged;
  std::deque<Kept> kept;
  bool keeping = true;
  bool flushing = false;
  bool releasing = false;
  bool finishing = false;
  std::thread releaser;
};
