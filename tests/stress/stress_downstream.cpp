/*
 * Each delivery is measured without a lock, then numbered, judged against the rota and stored
 * under recordLock. A held sample goes into kept with an extra reference, which the releasing
 * thread or a flush drops later. keptLock is the innermost lock, taken inside recordLock on
 * delivery and inside releaseLock on release. The thread runs from construction until Finish joins
 * it.
 */
#include "stress_downstream.h"

#include <chrono>

#include "timeline_audit.h"

namespace {

using testing::_;
using testing::Invoke;

DWORD AvgBytesPerSecOf(IMediaSample* sample) {
  AM_MEDIA_TYPE* type = nullptr;
  // S_FALSE with a null type means the format has not changed, so such a sample yields 0 too.
  if (sample->GetMediaType(&type) != S_OK || type == nullptr) return 0;
  const DWORD rate = AvgBytesPerSecOf(*type);
  DeleteMediaTypeRecord(type);
  return rate;
}

}  // namespace

// While started exceeds returned, a stop is still in progress.
HRESULT CountedStop(IBaseFilter* filter, StopCounts* counts) {
  ++counts->started;
  const HRESULT hr = filter->Stop();
  ++counts->returned;
  return hr;
}

StressDownstream::StressDownstream(TestInputPin* pin, IBaseFilter* filter, StopCounts* stops,
                                   Rota rota)
    : pin(pin), filter(filter), stops(stops), rota(rota) {
  ON_CALL(pin->calls, Receive(_)).WillByDefault(Invoke(this, &StressDownstream::Receive));
  releaser = std::thread([this] { ReleaseKept(); });
}

StressDownstream::~StressDownstream() {
  Finish();
  ON_CALL(pin->calls, Receive(_)).WillByDefault(Invoke(pin, &TestInputPin::DoReceive));
}

void StressDownstream::Finish() {
  {
    std::lock_guard<std::mutex> hold(keptLock);
    finishing = true;
  }
  keptChanged.notify_all();
  // A second Finish, such as the destructor's, finds nothing to join.
  if (releaser.joinable()) releaser.join();
}

bool StressDownstream::DidEachOnce() {
  std::lock_guard<std::mutex> record(recordLock);
  return refused > 0 && held > 0 && stopsFromReceive > 0;
}

HRESULT StressDownstream::Receive(IMediaSample* sample) {
  Delivery d;
  d.stopsStartedBefore = stops->started.load();
  BYTE* bytes = nullptr;
  d.length = sample->GetActualDataLength();
  d.intact = sample->GetPointer(&bytes) == S_OK && ReadTaggedPush(bytes, d.length, &d.tag);
  sample->GetTime(&d.start, &d.stop);
  d.discontinuity = sample->IsDiscontinuity() == S_OK;
  d.avgBytesPerSec = AvgBytesPerSecOf(sample);

  std::unique_lock<std::mutex> record(recordLock);
  const size_t n = deliveries.size() + 1;
  const bool stopFirst = n % rota.stopEvery == 0;
  // Refusal wins over holding: with refuseEvery 3 and holdEvery 4, delivery 12 is refused and not
  // kept. The stop is decided separately and can accompany either.
  if (n % rota.refuseEvery == 0) {
    d.result = kRefusal;
    ++refused;
  } else if (n % rota.holdEvery == 0) {
    ++held;
    sample->AddRef();
    {
      std::lock_guard<std::mutex> hold(keptLock);
      kept.push_back(sample);
    }
    keptChanged.notify_all();
  }
  if (stopFirst) ++stopsFromReceive;
  deliveries.push_back(d);
  // Stop runs unlocked, so DidEachOnce need not wait for it.
  record.unlock();

  // On the push's own thread, with its delivery still in progress.
  if (stopFirst) CountedStop(filter, stops);
  return d.result;
}

void StressDownstream::Flush() { ReleaseNow(); }

bool StressDownstream::ReleaseNow() {
  std::lock_guard<std::mutex> releasing(releaseLock);
  return ReleaseKeptNow();
}

bool StressDownstream::ReleaseKeptNow() {
  std::vector<IMediaSample*> release;
  bool more = false;
  {
    std::lock_guard<std::mutex> hold(keptLock);
    // Swapping lets Receive queue more samples while these are released outside keptLock.
    release.swap(kept);
    more = !finishing;
  }
  for (IMediaSample* sample : release) sample->Release();
  return more;
}

void StressDownstream::ReleaseKept() {
  do {
    std::unique_lock<std::mutex> hold(keptLock);
    // A timeout merely causes an empty release pass. The lock ends with the loop body, before
    // ReleaseNow takes keptLock again.
    keptChanged.wait_for(hold, std::chrono::milliseconds(200),
                         [this] { return finishing || !kept.empty(); });
  } while (ReleaseNow());
}
