// The capture device's one output pin, "Capture": it offers the feed's format (as
// integer PCM first) and takes any output format a capture program asks for
// (output_formats.h), answers the capture interfaces capture programs ask for, and
// runs the module's one streaming thread, which delivers a buffer at a time from
// the feed to the downstream pin, converted into the connection's format by a
// pipeline set up once per stream of the feed (convert_pipeline.h).
//
// Threads and locks. The streaming thread (a WorkerThread: threads/module_threads.h
// lists who starts and joins it) is started when the filter leaves State_Stopped
// and joined after it stops, outside the filter's state lock (by the filter's
// Stop, by a connection change, or by the destructor); a Stop made on the
// streaming thread itself, from inside a downstream call, leaves the join to the
// next of those, and a Pause or Run made there after it takes the stop back: the
// same thread goes on. The thread never takes the state lock: what it needs while
// it runs (the allocator, the peer's input pin, the connection type) changes only
// while the filter is stopped and the thread joined, and what the state changes
// tell it (run, pause, stop, the clock) it reads under controlLock, which nothing
// holds while it waits. The order is the state lock, then controlLock. What a
// state change does to the reader slot (running or paused) and where a run's
// audio begins are done under controlLock before the change returns, so that a
// push after Run returns finds the device running and is delivered in that run.
// The thread waits for the feed or for a downstream buffer holding no lock at
// all, and for a buffer outside the allocator (it asks without waiting, and looks
// again after a short wait that a state change ends). A thread inside the
// downstream Receive is waited for. Receive's S_FALSE ends the delivery of the
// run (the thread stays, its slot paused, until the next run); a failure ends it
// too and is reported to the graph as EC_ERRORABORT.
#pragma once

#include "device/capture_pacer.h"
#include "device/convert_pipeline.h"
#include "feed/feed_format.h"
#include "feed/feed_reader.h"
#include "feed/owned_handle.h"
#include "feed/reader_slots.h"
#include "pin/source_stream_base.h"
#include "threads/module_threads.h"

class WavSourceDevice;

class DeviceStream : public SourceStreamBase,
                     public IKsPropertySet,
                     public IAMStreamConfig,
                     public IAMBufferNegotiation,
                     public IAMPushSource {
 public:
  DeviceStream(HRESULT* result, WavSourceDevice* device, const WCHAR* name);

  WS_FORWARD_UNKNOWN_TO_OWNER
  STDMETHODIMP InnerQueryInterface(REFIID riid, void** ppv) override;

  // Connection changes wait for a streaming thread that is still finishing.
  STDMETHODIMP Connect(IPin* receivingPin, const AM_MEDIA_TYPE* type) override;
  STDMETHODIMP ReceiveConnection(IPin* connectingPin, const AM_MEDIA_TYPE* type) override;
  STDMETHODIMP Disconnect() override;

  // The filter's state changes, under its state lock.
  HRESULT Activate() override;
  HRESULT Deactivate() override;
  HRESULT StartRunning(REFERENCE_TIME start) override;
  void PauseRunning();
  // The graph's clock, or null: the thread's time base while it runs.
  void SetClock(IReferenceClock* clock);
  // Waits for the streaming thread to end, unless called on it; outside any lock.
  void JoinThread();
  // The counts, for IWavSourceDeviceStatus and IWavSourceDeviceStatus2.
  void ReadCounts(WavSourceDeviceCounts* counts);
  void ReadConversionCounts(WavSourceDeviceConversionCounts* counts);

  HRESULT AcceptsType(const AM_MEDIA_TYPE* type) override;
  HRESULT OfferedType(LONG position, MediaType* type) override;
  HRESULT GetCurrentMediaType(AM_MEDIA_TYPE* type) override;
  HRESULT SizeBuffers(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  // The pin's own sample pool, when downstream offers no allocator.
  HRESULT CreateOwnAllocator(IMemAllocator** allocator) override;
  // Nothing is pushed into a device: its feed is another object.
  HRESULT DeliverBlocks(const BYTE* data, LONG blockCount) override;
  // IAMStreamConfig::SetFormat's choice of an output format, or of an offered one.
  HRESULT SetFormat(const AM_MEDIA_TYPE* type) override;

  // IKsPropertySet: the pin's category, read only.
  STDMETHODIMP Set(REFGUID set, DWORD id, LPVOID instance, DWORD instanceBytes, LPVOID data,
                   DWORD dataBytes) override;
  STDMETHODIMP Get(REFGUID set, DWORD id, LPVOID instance, DWORD instanceBytes, LPVOID data,
                   DWORD dataBytes, DWORD* returned) override;
  STDMETHODIMP QuerySupported(REFGUID set, DWORD id, DWORD* support) override;
  // IAMStreamConfig
  STDMETHODIMP SetFormat(AM_MEDIA_TYPE* type) override;
  STDMETHODIMP GetFormat(AM_MEDIA_TYPE** type) override;
  STDMETHODIMP GetNumberOfCapabilities(int* count, int* size) override;
  STDMETHODIMP GetStreamCaps(int index, AM_MEDIA_TYPE** type, BYTE* caps) override;
  // IAMBufferNegotiation
  STDMETHODIMP SuggestAllocatorProperties(const ALLOCATOR_PROPERTIES* properties) override;
  STDMETHODIMP GetAllocatorProperties(ALLOCATOR_PROPERTIES* properties) override;
  // IAMLatency, IAMPushSource
  STDMETHODIMP GetLatency(REFERENCE_TIME* latency) override;
  STDMETHODIMP GetPushSourceFlags(ULONG* flags) override;
  STDMETHODIMP SetPushSourceFlags(ULONG flags) override;
  STDMETHODIMP SetStreamOffset(REFERENCE_TIME offset) override;
  STDMETHODIMP GetStreamOffset(REFERENCE_TIME* offset) override;
  STDMETHODIMP GetMaxStreamOffset(REFERENCE_TIME* offset) override;
  STDMETHODIMP SetMaxStreamOffset(REFERENCE_TIME offset) override;

 private:
  ~DeviceStream() override;

  // The formats offered now: the one IAMStreamConfig::SetFormat chose, or those
  // of the feed's current (else last, else the default) format.
  int CurrentOffer(feed::FeedFormat (&offered)[kMaxOffers]);
  // The feed's current (else last, else the default) format.
  feed::FeedFormat FeedFormatOrDefault();
  // Under controlLock: refreshes the reader slot in `state`; false when there is
  // none, or another device took it over (the thread then claims another).
  bool KeepSlotAs(feed::SlotState state);

  // The streaming thread.
  static void ThreadMain(void* self);
  void Stream();
  // A free buffer of the allocator, or null once the thread is to stop or pause
  // (or the allocator fails).
  IMediaSample* AcquireBuffer();
  // Sets the pipeline up for a stream of the feed, and counts a change of format.
  void BeginStream(const feed::FeedFormat& format);
  // Delivers one buffer as the pacer said, from the `available` feed frames of
  // `feedBlock` bytes at hand: Receive's answer (S_OK when no buffer could be had:
  // the state changed).
  HRESULT DeliverBuffer(const CaptureStep& step, feed::FeedReader* reader, uint32_t feedBlock,
                        uint32_t available, REFERENCE_TIME offset);
  // Counts the feed's frames the thread passes over or cannot deliver.
  void CountLost(feed::FeedReader* reader, uint32_t feedBlock);

  WavSourceDevice* const device;

  // Woken by each state change; asked to stop by Deactivate.
  WorkerThread thread{"capture device's streaming"};

  // Guards what follows, down to the slot; held only for reads and writes.
  CRITICAL_SECTION controlLock;
  bool running = false;
  LONG runs = 0;              // Runs since the thread started
  uint32_t runFeedStart = 0;  // the feed's write position when the run began
  REFERENCE_TIME runStreamStart = 0;
  REFERENCE_TIME runStart = 0;       // the graph's start time, or the counter's at Run
  IReferenceClock* clock = nullptr;  // one counted reference while set
  REFERENCE_TIME streamOffset = 0;
  REFERENCE_TIME maxStreamOffset = 0;
  // IAMStreamConfig's choice, and IAMBufferNegotiation's suggestions.
  bool chosen = false;
  feed::FeedFormat chosenFormat{};
  LONG suggestedBuffers = 0;
  LONG suggestedBytes = 0;
  // The buffer of the connection, set by SizeBuffers.
  uint32_t bufferFrames = 0;
  WavSourceDeviceCounts counts{};
  WavSourceDeviceConversionCounts conversionCounts{};
  // The last stream's format, for the count of changes.
  bool hasStreamFormat = false;
  feed::FeedFormat streamFormat{};
  // Claimed by Activate and by the thread, freed by the thread as it ends.
  feed::SlotHold slot;

  // The thread's own once it runs (Activate makes the first before it starts it):
  // the wake event of the slot numbered eventSlot.
  OwnedHandle slotEvent;
  int eventSlot = -1;
  uint64_t lostCounted = 0;
  ConvertPipeline pipeline;
  // The conversion's counts of earlier connections (the pipeline's start with each).
  uint64_t convertedBefore = 0;
  uint64_t clippedBefore = 0;
};
