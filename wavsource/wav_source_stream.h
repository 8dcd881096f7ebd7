// The push audio source's one output pin. Each push becomes one sample, stamped
// from the format's average byte rate and delivered downstream on the caller's
// thread; a push without data ends the stream. The pin's connection type is the
// audio format: what SetFormat stores, what the pin offers and what every sample
// carries.
//
// Locks: pushes take pushLock only. Everything that replaces the format, the
// allocator or the peer (SetFormat, and Connect, ReceiveConnection and Disconnect
// while stopped) takes the filter's state lock first and pushLock second, so a push
// never reads a format block, an allocator or a peer that is being replaced.
#pragma once

#include "pin/source_stream_base.h"

class WavSourceStream : public SourceStreamBase {
 public:
  WavSourceStream(HRESULT* result, SourceFilterBase* filter, const WCHAR* name);
  ~WavSourceStream() override;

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
  // Runs a connection change under both locks when the filter is stopped; in any
  // other state the change is refused without waiting for a push.
  template <typename Change>
  HRESULT ChangeConnection(Change change);

  // Start time of the next sample; back to 0 when the filter stops.
  REFERENCE_TIME runningTime = 0;
  // Counts stops, so that a push whose delivery spanned a stop (one made from
  // inside the downstream Receive) does not move the new run's timeline.
  LONG stops = 0;
  CRITICAL_SECTION pushLock;
  // The format before a connection attempt applied its candidate type. A failed
  // attempt puts it back, so a candidate the peer refused does not replace the
  // host's format that the pin offers next.
  MediaType formatBeforeAttempt;
  bool attemptInProgress = false;
};
