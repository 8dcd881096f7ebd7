#include "stress_callback.h"

#include <utility>

#include "graph_objects.h"
#include "timeline_audit.h"

namespace {

constexpr int kMaxHoldMicroseconds = 4000;

DWORD AvgBytesPerSecOf(IMediaSample* sample) {
  AM_MEDIA_TYPE* type = nullptr;
  if (sample->GetMediaType(&type) != S_OK || type == nullptr) return 0;
  const DWORD rate = AvgBytesPerSecOf(*type);
  FreeMediaType(type);
  return rate;
}

}  // namespace

StressCallback::StressCallback(Rota rota, ReadFn read, unsigned seed, HangWatch* watch,
                               StopCounts* stops, std::mutex* editing)
    : rota(rota), read(read), watch(watch), stops(stops), editing(editing), random(seed) {
  releaser = std::thread([this] { ReleaseKept(); });
}

StressCallback::~StressCallback() { Finish(); }

STDMETHODIMP StressCallback::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_ISampleGrabberCB)) {
    *ppv = static_cast<ISampleGrabberCB*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) StressCallback::AddRef() { return ++references; }

STDMETHODIMP_(ULONG) StressCallback::Release() { return --references; }

STDMETHODIMP StressCallback::SampleCB(double, IMediaSample* sample) {
  Arrival a;
  a.stopsStartedBefore = stops->started.load();
  BYTE* bytes = nullptr;
  a.length = sample->GetActualDataLength();
  a.intact = sample->GetPointer(&bytes) == S_OK && read(bytes, a.length, &a.tag);
  a.timeResult = sample->GetTime(&a.start, &a.stop);
  a.discontinuity = sample->IsDiscontinuity() == S_OK;
  a.avgBytesPerSec = AvgBytesPerSecOf(sample);
  if (a.avgBytesPerSec == 0) a.avgBytesPerSec = connectionRate;

  bool hold = false;
  bool stopGraph = false;
  int holdMicroseconds = 0;
  {
    std::lock_guard<std::mutex> record(recordLock);
    arrivals.push_back(a);
    if (!quiet) {
      hold = static_cast<int>(random() % 100) < rota.holdPercent;
      stopGraph = static_cast<int>(random() % 1000) < rota.stopPermille;
      holdMicroseconds = static_cast<int>(random() % kMaxHoldMicroseconds);
    }
  }
  if (hold) {
    std::lock_guard<std::mutex> guard(keptLock);
    if (keeping) {
      sample->AddRef();
      kept.push_back({sample, Clock::now() + std::chrono::microseconds(holdMicroseconds)});
      ++held;
      keptChanged.notify_all();
    }
  }
  // The push is still in progress on this thread. A thread changing the graph's
  // connections waits for that push (the filter does not change a connection a
  // delivery is using) while it holds the graph's own lock, which Stop needs: the
  // callback stops the graph only when no connection change is under way.
  if (stopGraph && control != nullptr) {
    if (editing->try_lock()) {
      ++stopsFromCallback;
      ++stops->started;
      // Not through WithoutRelease: this push holds the single buffer, so no kept
      // sample can be going back to the allocator meanwhile. And it must not wait
      // for the control thread: while the graph's asynchronous Run waits for the
      // renderer's first sample (this one), only another thread's stop ends the
      // wait.
      watch->Watch("IMediaControl::Stop from the callback", kCallBound,
                   [&] { return control->Stop(); });
      ++stops->returned;
      editing->unlock();
    } else {
      ++stopsSkipped;
    }
  }
  return S_OK;
}

STDMETHODIMP StressCallback::BufferCB(double, BYTE*, LONG) { return E_NOTIMPL; }

void StressCallback::Flush() {
  std::unique_lock<std::mutex> hold(keptLock);
  keeping = false;
  flushing = true;
  keptChanged.notify_all();
  hold.unlock();
  watch->Watch("giving back the kept samples", kCallBound, [&] {
    std::unique_lock<std::mutex> wait(keptLock);
    keptChanged.wait(wait, [&] { return kept.empty() && !releasing; });
    flushing = false;
    return 0;
  });
}

void StressCallback::Resume() {
  std::lock_guard<std::mutex> hold(keptLock);
  keeping = true;
}

void StressCallback::Finish() {
  {
    std::lock_guard<std::mutex> hold(keptLock);
    keeping = false;
    finishing = true;
  }
  keptChanged.notify_all();
  if (releaser.joinable()) releaser.join();
}

void StressCallback::ReleaseKept() {
  std::unique_lock<std::mutex> hold(keptLock);
  for (;;) {
    keptChanged.wait(hold, [&] { return finishing || !kept.empty(); });
    if (kept.empty()) return;
    // The hold's length is the test's stimulus: a flush or the end cuts it short.
    const Clock::time_point due = kept.front().due;
    keptChanged.wait_until(hold, due, [&] { return finishing || flushing; });
    IMediaSample* sample = kept.front().sample;
    kept.pop_front();
    releasing = true;
    hold.unlock();
    watch->Watch("Release of a kept sample", kCallBound, [&] {
      std::unique_lock<std::mutex> releasing(releaseLock, std::try_to_lock);
      if (!releasing.owns_lock()) {
        ++releasesDeferred;
        releasing.lock();
      }
      return sample->Release();
    });
    hold.lock();
    releasing = false;
    keptChanged.notify_all();
  }
}

std::vector<Arrival> StressCallback::Take() {
  std::lock_guard<std::mutex> record(recordLock);
  return std::exchange(arrivals, {});
}
