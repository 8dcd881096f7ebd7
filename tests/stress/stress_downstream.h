// The far end of a stress run, over TestInputPin's connection handling: a Receive
// that checks each sample's bytes against the pattern its push wrote and records
// the sample's stamp, and that, by a fixed rota, refuses the delivery, keeps the
// sample for a releasing thread (so the next push waits for the single buffer), or
// stops the filter from inside Receive, as a host does from a sample callback.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "tagged_push.h"
#include "test_input_pin.h"

// Stops begun and returned, counted by everyone who stops the filter.
struct StopCounts {
  std::atomic<LONG> started{0};
  std::atomic<LONG> returned{0};
};
HRESULT CountedStop(IBaseFilter* filter, StopCounts* counts);

// One Receive call, in the order the calls came.
struct Delivery {
  PushTag tag;
  bool intact = false;  // the bytes are the pattern of their tag
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  bool discontinuity = false;
  LONG length = 0;
  DWORD avgBytesPerSec = 0;     // of the sample's media type; 0 without a wave type
  LONG stopsStartedBefore = 0;  // stops begun when Receive was called
  HRESULT result = S_OK;        // what Receive answered
};

class StressDownstream {
 public:
  struct Rota {
    int refuseEvery;  // every n-th Receive fails
    int holdEvery;    // every n-th Receive keeps its sample for the releasing thread
    int stopEvery;    // every n-th Receive stops the filter first
  };
  static constexpr HRESULT kRefusal = E_ABORT;

  StressDownstream(TestInputPin* pin, IBaseFilter* filter, StopCounts* stops, Rota rota);
  // Finishes, if the test did not, and gives Receive back to the pin.
  ~StressDownstream();
  StressDownstream(const StressDownstream&) = delete;
  StressDownstream& operator=(const StressDownstream&) = delete;

  // Gives back every kept sample before it returns, as a downstream filter does
  // when it is disconnected: a sample must not outlive its allocator.
  void Flush();
  // Flushes, then makes a call while no sample is being given back.
  template <typename Call>
  HRESULT WithoutRelease(Call call) {
    std::lock_guard<std::mutex> releasing(releaseLock);
    ReleaseKeptNow();
    return call();
  }
  // Ends the releasing thread, which first releases every sample still kept.
  void Finish();

  // Whether it has refused, kept and stopped the filter at least once each; while
  // the pushes go on.
  bool DidEachOnce();

  // Read after Finish.
  const std::vector<Delivery>& Deliveries() const { return deliveries; }
  int Held() const { return held; }
  int Refused() const { return refused; }
  int StopsFromReceive() const { return stopsFromReceive; }

 private:
  HRESULT Receive(IMediaSample* sample);
  void ReleaseKept();
  // Releases what is kept now; false once Finish has begun.
  bool ReleaseNow();
  // The same, with releaseLock held.
  bool ReleaseKeptNow();

  TestInputPin* const pin;
  IBaseFilter* const filter;
  StopCounts* const stops;
  const Rota rota;

  // Receive calls are serialised by the pushes; this also covers Finish's reads.
  std::mutex recordLock;
  std::vector<Delivery> deliveries;
  int held = 0;
  int refused = 0;
  int stopsFromReceive = 0;

  // Held while kept samples are given back, so that Flush also waits for those
  // the releasing thread has taken but not yet released.
  std::mutex releaseLock;
  std::mutex keptLock;
  std::condition_variable keptChanged;
  std::vector<IMediaSample*> kept;
  bool finishing = false;
  std::thread releaser;
};
