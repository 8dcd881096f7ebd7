// The push audio source's one output pin. Each push becomes one sample, stamped
// from the format's average byte rate and delivered downstream on the caller's
// thread; a push without data ends the stream. The pin's connection type is the
// audio format: what SetFormat stores, what the pin offers and what every sample
// carries.
//
// Locks: pushes take pushLock only, and hold it for the whole delivery, so a
// downstream Receive may call back into the filter (a stop from a sample callback)
// with pushLock held. The order is therefore pushLock first, the filter's state
// lock second, everywhere: SetFormat, and Connect, ReceiveConnection and Disconnect
// while stopped, take both in that order, so a push never reads a format block, an
// allocator or a peer that is being replaced. Nothing that holds the state lock
// waits for pushLock: Deactivate only decommits and counts the stop.
//
// SetFormat asks the connected pin's QueryAccept holding neither lock: a peer may
// take locks of its own there, which its own threads may hold while they call
// into this filter. It stores the type only if the connection it asked about is
// still the one in place, and asks again otherwise.
#pragma once

#include <atomic>

#include "pin/source_stream_base.h"
#include "pin/stream_timeline.h"

// Every push writes the pin's lock and its timeline. The pin takes whole cache
// lines of its own, so that filters made one after another, whose objects the heap
// puts side by side, do not slow each other's pushes on other threads.
class alignas(64) WavSourceStream : public SourceStreamBase {
 public:
  WavSourceStream(HRESULT* result, SourceFilterBase* filter, const WCHAR* name);

  STDMETHODIMP Connect(IPin* receivingPin, const AM_MEDIA_TYPE* type) override;
  STDMETHODIMP ReceiveConnection(IPin* connectingPin, const AM_MEDIA_TYPE* type) override;
  STDMETHODIMP Disconnect() override;

  HRESULT Deactivate() override;
  HRESULT StartRunning(REFERENCE_TIME start) override;
  // Any type whose major type is audio.
  HRESULT AcceptsType(const AM_MEDIA_TYPE* type) override;
  HRESULT ApplyType(const AM_MEDIA_TYPE* type) override;
  HRESULT FinishConnect(IPin* peer) override;
  HRESULT ReleasePeer() override;
  // One buffer of one second of audio.
  HRESULT SizeBuffers(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  HRESULT DeliverBlocks(const BYTE* data, LONG blockCount) override;
  HRESULT SetFormat(const AM_MEDIA_TYPE* type) override;
  HRESULT GetCurrentMediaType(AM_MEDIA_TYPE* type) override;

 private:
  ~WavSourceStream() override;
  // Runs a connection change under both locks when the filter is stopped; in any
  // other state the change is refused without waiting for a push.
  template <typename Change>
  HRESULT ChangeConnection(Change change);
  // The connected pin, with a reference, or null; and the count of connection
  // changes it belongs to.
  IPin* PeerToAsk(LONG* changes);

  // The times of the samples, and the count of stops when this timeline began;
  // both are read and changed only under pushLock.
  StreamTimeline timeline;
  LONG timelineStops = 0;
  // Counts connections made and broken, under both locks.
  LONG connectionChanges = 0;
  // Counts stops, made under the state lock. A push that finds it moved since the
  // timeline began starts again at 0, so a push whose delivery spanned a stop (one
  // made from inside the downstream Receive) does not move the new run's timeline.
  std::atomic<LONG> stops{0};
  CRITICAL_SECTION pushLock;
  // The format before a connection attempt applied its candidate type. A failed
  // attempt puts it back, so a candidate the peer refused does not replace the
  // host's format that the pin offers next.
  MediaType formatBeforeAttempt;
  bool attemptInProgress = false;
};
