// The capture pin's streaming thread: between Activate and the end of Stop it
// keeps the device's reader slot alive, and while the filter runs it delivers one
// buffer at a time as the pacer says, from the feed's audio or silence.
#include <cstring>

#include "base/section_lock.h"
#include "device/device_filter.h"
#include "device/device_media_types.h"
#include "device/device_stream.h"
#include "feed/feed_clock.h"
#include "feed/feed_pace.h"
#include "feed/wake_events.h"
#include "pin/sample_stamp.h"

namespace {

// The longest the thread sleeps: its heartbeat, and how soon it sees a feed that
// began without waking it.
constexpr DWORD kHeartbeatMs = 250;

// How often the thread looks again for a buffer while downstream holds them all.
constexpr DWORD kBufferPollMs = 2;

// Milliseconds from `now` to `then`, rounded up, within 1 and the heartbeat.
DWORD WaitMs(REFERENCE_TIME now, REFERENCE_TIME then) {
  if (then <= now) return 1;
  const REFERENCE_TIME ms = (then - now + 9999) / 10000;
  return ms < kHeartbeatMs ? static_cast<DWORD>(ms) : kHeartbeatMs;
}

// What IWavSourceDeviceStatus2 says of a stream's conversion.
LONG ConversionCode(Conversion route) {
  switch (route) {
    case Conversion::kCopy:
      return WAV_SOURCE_CONVERSION_COPY;
    case Conversion::kSamples:
      return WAV_SOURCE_CONVERSION_SAMPLES;
    case Conversion::kConvert:
      return WAV_SOURCE_CONVERSION_FULL;
    case Conversion::kNone:
      break;
  }
  return WAV_SOURCE_CONVERSION_NONE;
}

}  // namespace

void DeviceStream::ThreadMain(void* self) {
  auto* stream = static_cast<DeviceStream*>(self);
  stream->Stream();
  // The slot goes with the thread, whichever way its loop ended.
  auto* header = static_cast<feed::SectionHeader*>(stream->device->Section());
  if (header != nullptr) {
    SectionLock lock(&stream->controlLock);
    feed::ReleaseSlot(header, &stream->slot);
  }
  stream->slotEvent.Reset();
}

void DeviceStream::CountLost(feed::FeedReader* reader, uint32_t feedBlock) {
  const uint64_t lost = reader->LostBytes();
  const uint64_t passed = lost - lostCounted;
  lostCounted = lost;
  if (passed == 0 || feedBlock == 0) return;
  SectionLock lock(&controlLock);
  counts.framesDropped += passed / feedBlock;
}

void DeviceStream::Stream() {
  auto* header = static_cast<feed::SectionHeader*>(device->Section());
  // The connection is fixed while this thread runs.
  feed::FeedFormat connected;
  uint32_t frames;
  {
    SectionLock lock(&controlLock);
    frames = bufferFrames;
  }
  if (!FeedFormatOf(connectionType, &connected) || frames == 0) return;
  CapturePacer pacer(frames, connected.blockAlign, connected.byteRate, feed::kLatencyTarget);
  pipeline.Connect(connected, frames);
  // The stream the pipeline is set up for; none yet.
  bool inStream = false;
  uint32_t streamId = 0;
  {
    SectionLock lock(&controlLock);
    convertedBefore = conversionCounts.framesConverted;
    clippedBefore = conversionCounts.samplesClipped;
  }
  // Without the section there is only silence; the reader then reads a section of
  // zeroes, which holds no stream.
  static const uint8_t kNoSection[feed::kHeaderBytes] = {};
  feed::FeedReader reader(header != nullptr ? static_cast<const void*>(header) : kNoSection);
  LONG seenRuns = 0;
  // The run whose delivery downstream ended (S_FALSE or a failure from Receive).
  LONG endedRun = 0;
  lostCounted = 0;

  for (;;) {
    bool isRunning;
    LONG runCount;
    uint32_t feedStart;
    int heldSlot;
    REFERENCE_TIME start, streamStart, offset;
    IReferenceClock* runClock;
    {
      SectionLock lock(&controlLock);
      isRunning = running;
      runCount = runs;
      feedStart = runFeedStart;
      start = runStart;
      streamStart = runStreamStart;
      offset = streamOffset;
      runClock = clock;
      if (runClock != nullptr) runClock->AddRef();
      // The heartbeat; a device whose delivery ended is there as when paused.
      const feed::SlotState slotState =
          isRunning && runCount != endedRun ? feed::kSlotRunning : feed::kSlotPaused;
      if (header != nullptr && !KeepSlotAs(slotState) &&
          feed::ClaimSlot(header, feed::CounterMs(), &slot)) {
        // None yet, or taken over while this thread was held up: another one.
        KeepSlotAs(slotState);
      }
      heldSlot = slot.slot;
    }
    REFERENCE_TIME now = 0;
    if (runClock != nullptr) {
      if (FAILED(runClock->GetTime(&now))) now = start;
      runClock->Release();
    } else {
      now = feed::CounterTime();
    }
    // When the clock was read, by the counter, for how late the feed's audio is
    // counted after it.
    const REFERENCE_TIME clockReadAt = feed::CounterTime();
    if (thread.StopRequested()) break;

    if (heldSlot != eventSlot) {
      slotEvent.Reset(heldSlot >= 0
                          ? feed::CreateWakeEvent(device->Names(), static_cast<uint32_t>(heldSlot))
                          : nullptr);
      eventSlot = heldSlot;
    }
    if (!isRunning || runCount == endedRun) {
      thread.Wait(kHeartbeatMs);
      continue;
    }
    if (runCount != seenRuns) {
      // A run starts at the audio written since its Run: what came while paused is
      // not this run's. Every run but the thread's first follows a pause.
      pacer.Run(streamStart, seenRuns != 0);
      seenRuns = runCount;
      reader.StartAt(feedStart);
      pipeline.Restart();
    }
    now -= start;

    uint32_t available = 0;
    uint32_t queued = 0;
    bool live = false;
    feed::FeedState state = feed::FeedState::kNone;
    {
      // The clock may have held this thread up while the filter paused or ran
      // again: the run is looked at once more, and the feed's audio measured under
      // the same lock, so that what a push brings after Pause has returned is never
      // delivered in the run that Pause ended.
      SectionLock lock(&controlLock);
      if (!running || runs != runCount) continue;
      state = reader.Refresh();
    }
    const REFERENCE_TIME countedLate = feed::CounterTime() - clockReadAt;
    const bool streaming = state == feed::FeedState::kLive || state == feed::FeedState::kEnded;
    const uint32_t feedBlock = streaming ? reader.Format().blockAlign : 0;
    if (streaming && (!inStream || reader.StreamId() != streamId)) {
      // Another stream: the conversion is decided for it, once.
      BeginStream(reader.Format());
      inStream = true;
      streamId = reader.StreamId();
    }
    if (streaming && pipeline.Route() == Conversion::kNone) {
      // A connection the stream cannot reach: its frames are never delivered.
      const uint32_t passed = reader.Available() / feedBlock;
      reader.Skip(passed * feedBlock);
      SectionLock lock(&controlLock);
      counts.framesMismatched += passed;
    } else if (streaming && !pipeline.StreamEnded()) {
      available = reader.Available() / feedBlock;
      queued = pipeline.OutputFramesFrom(available);
      live = state == feed::FeedState::kLive;
      if (!live && queued < pacer.BufferFrames()) {
        // The stream's last frames: they and what the conversion holds back become
        // its tail, which the next stream's frames follow without a gap. Its state
        // is looked at again at once, for a next stream already begun.
        const bool read = reader.Read(pipeline.InputBlock(), available * feedBlock);
        pipeline.EndStream(read ? available : 0);
        CountLost(&reader, feedBlock);
        continue;
      }
    } else {
      // The tail of a stream that ended, if any.
      queued = pipeline.OutputFramesFrom(0);
    }
    CountLost(&reader, feedBlock);

    const CaptureStep step = pacer.Next({now, queued, live, countedLate});
    if (step.deliver) {
      const HRESULT received = DeliverBuffer(step, &reader, feedBlock, available, offset);
      if (received != S_OK) {
        // Downstream ended its stream or failed: nothing more until the next run.
        endedRun = runCount;
        if (FAILED(received)) device->NotifyEvent(EC_ERRORABORT, received, 0);
      }
      continue;
    }
    thread.Wait(WaitMs(now, step.wakeAt), slotEvent.Get());
  }
}

void DeviceStream::BeginStream(const feed::FeedFormat& format) {
  const Conversion route = pipeline.BeginStream(format);
  SectionLock lock(&controlLock);
  if (hasStreamFormat && !feed::SameFormat(format, streamFormat)) ++conversionCounts.formatChanges;
  hasStreamFormat = true;
  streamFormat = format;
  conversionCounts.latency = pipeline.Latency();
  conversionCounts.conversion = ConversionCode(route);
}

IMediaSample* DeviceStream::AcquireBuffer() {
  // While downstream holds every buffer the thread waits for one without blocking
  // inside the allocator: a platform allocator decommitted at the moment another
  // thread hands a buffer back may leave a blocked GetBuffer waiting for ever, and
  // the stop with it. A stop wakes this wait at once.
  for (;;) {
    IMediaSample* sample = nullptr;
    const HRESULT hr = allocator->GetBuffer(&sample, nullptr, nullptr, AM_GBF_NOWAIT);
    if (hr == S_OK && sample != nullptr) return sample;
    if (sample != nullptr) sample->Release();
    if (hr != VFW_E_TIMEOUT) return nullptr;
    if (thread.StopRequested()) return nullptr;
    {
      SectionLock lock(&controlLock);
      if (!running) return nullptr;
    }
    thread.Wait(kBufferPollMs);
  }
}

HRESULT DeviceStream::DeliverBuffer(const CaptureStep& step, feed::FeedReader* reader,
                                    uint32_t feedBlock, uint32_t available, REFERENCE_TIME offset) {
  if (step.dropFrames > 0 && feedBlock != 0) {
    reader->Skip(pipeline.Drop(step.dropFrames, available) * feedBlock);
  }
  IMediaSample* sample = AcquireBuffer();
  if (sample == nullptr) return S_OK;
  BYTE* buffer = nullptr;
  const uint32_t blockAlign = pipeline.Connected().blockAlign;
  const uint32_t total = (step.feedFrames + step.silentFrames) * blockAlign;
  if (sample->GetPointer(&buffer) != S_OK || buffer == nullptr ||
      sample->GetSize() < static_cast<LONG>(total)) {
    sample->Release();
    return S_OK;
  }
  // The feed's frames straight to where the conversion wants them, then converted
  // into the buffer; any it could not read are silence in their place.
  const uint32_t feedFrames = step.feedFrames > 0 ? pipeline.FeedFramesFor(step.feedFrames) : 0;
  bool fed = true;
  if (feedFrames > 0) {
    fed = reader->Read(pipeline.FeedTarget(buffer, step.feedFrames), feedFrames * feedBlock);
  }
  if (step.feedFrames > 0) pipeline.Convert(buffer, step.feedFrames, fed ? feedFrames : 0);
  pipeline.Silence(buffer + step.feedFrames * blockAlign, step.silentFrames);
  // The type goes with each run's first sample only: on the others it would say
  // that the format changed.
  StampSample(sample, static_cast<LONG>(total), step.start + offset, step.stop + offset,
              step.discontinuity ? &connectionType : nullptr, step.discontinuity ? TRUE : FALSE);
  const HRESULT received = inputPin->Receive(sample);
  sample->Release();
  SectionLock lock(&controlLock);
  counts.framesDropped += step.dropFrames;
  const ConvertCounts& converted = pipeline.Counts();
  conversionCounts.framesConverted = convertedBefore + converted.framesConverted;
  conversionCounts.samplesClipped = clippedBefore + converted.samplesClipped;
  const bool delivered = fed && step.feedFrames > 0;
  if (received != S_OK) {
    // Refused: nothing of it was delivered, and the feed's frames it held are lost.
    if (delivered) counts.framesDropped += step.feedFrames;
    return received;
  }
  ++counts.buffersDelivered;
  if (delivered) {
    counts.framesDelivered += step.feedFrames;
  } else {
    // The feed's frames were overwritten while they were copied: silence in their place.
    counts.framesInserted += step.feedFrames;
  }
  if (step.inserted) {
    counts.framesInserted += step.silentFrames;
  } else {
    counts.framesSilent += step.silentFrames;
  }
  return S_OK;
}
