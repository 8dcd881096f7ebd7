// The capture pin's streaming thread: between Activate and the end of Stop it
// keeps the device's reader slot alive, and while the filter runs it delivers one
// buffer at a time as the pacer says, from the feed's audio or silence.
#include <cstring>

#include "base/section_lock.h"
#include "device/device_filter.h"
#include "device/device_media_types.h"
#include "device/device_stream.h"
#include "device/sample_convert.h"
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

}  // namespace

DWORD WINAPI DeviceStream::ThreadMain(void* self) {
  auto* stream = static_cast<DeviceStream*>(self);
  stream->Stream();
  // The slot goes with the thread, whichever way its loop ended.
  auto* header = static_cast<feed::SectionHeader*>(stream->device->Section());
  if (header != nullptr) feed::ReleaseSlot(header, &stream->slot);
  stream->slotEvent.Reset();
  return 0;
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
  // Without the section there is only silence; the reader then reads a section of
  // zeroes, which holds no stream.
  static const uint8_t kNoSection[feed::kHeaderBytes] = {};
  feed::FeedReader reader(header != nullptr ? static_cast<const void*>(header) : kNoSection);
  LONG seenRuns = 0;
  lostCounted = 0;

  for (;;) {
    bool exit;
    bool isRunning;
    LONG runCount;
    REFERENCE_TIME start, streamStart, offset;
    IReferenceClock* runClock;
    {
      SectionLock lock(&controlLock);
      exit = exitThread;
      isRunning = running;
      runCount = runs;
      start = runStart;
      streamStart = runStreamStart;
      offset = streamOffset;
      runClock = clock;
      if (runClock != nullptr) runClock->AddRef();
    }
    REFERENCE_TIME now = 0;
    if (runClock != nullptr) {
      if (FAILED(runClock->GetTime(&now))) now = start;
      runClock->Release();
    } else {
      now = feed::CounterTime();
    }
    if (exit) break;

    if (header != nullptr) {
      const uint32_t nowMs = feed::CounterMs();
      const feed::SlotState slotState = isRunning ? feed::kSlotRunning : feed::kSlotPaused;
      if (!feed::KeepSlot(header, &slot, slotState, nowMs)) {
        // None yet, or taken over while this thread was held up: another one.
        slotEvent.Reset();
        if (feed::ClaimSlot(header, nowMs, &slot)) {
          feed::KeepSlot(header, &slot, slotState, nowMs);
          slotEvent.Reset(feed::CreateWakeEvent(device->Names(), static_cast<uint32_t>(slot.slot)));
        }
      }
    }
    if (!isRunning) {
      WaitForSingleObject(wake.Get(), kHeartbeatMs);
      continue;
    }
    if (runCount != seenRuns) {
      // A run starts at the newest audio: what came while paused is not this run's.
      // Every run but the thread's first follows a pause.
      pacer.Run(streamStart, seenRuns != 0);
      seenRuns = runCount;
      reader.SkipToNewest();
    }
    now -= start;

    uint32_t queued = 0;
    bool live = false;
    FeedDelivery how = FeedDelivery::kNone;
    const feed::FeedState state = reader.Refresh();
    const uint32_t feedBlock = state == feed::FeedState::kLive || state == feed::FeedState::kEnded
                                   ? reader.Format().blockAlign
                                   : 0;
    if (feedBlock != 0) {
      how = HowToDeliver(reader.Format(), connected);
      const uint32_t available = reader.Available() / feedBlock;
      if (how == FeedDelivery::kNone) {
        // Not the connected format: never delivered as if it were.
        reader.Skip(available * feedBlock);
        SectionLock lock(&controlLock);
        counts.framesMismatched += available;
      } else {
        queued = available;
        live = state == feed::FeedState::kLive;
      }
    }
    CountLost(&reader, feedBlock);

    const CaptureStep step = pacer.Next({now, queued, live});
    if (step.deliver) {
      DeliverBuffer(step, &reader, connected, how, offset);
      continue;
    }
    const HANDLE handles[2] = {wake.Get(), slotEvent.Get()};
    WaitForMultipleObjects(slotEvent ? 2 : 1, handles, FALSE, WaitMs(now, step.wakeAt));
  }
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
    {
      SectionLock lock(&controlLock);
      if (exitThread || !running) return nullptr;
    }
    WaitForSingleObject(wake.Get(), kBufferPollMs);
  }
}

void DeviceStream::DeliverBuffer(const CaptureStep& step, feed::FeedReader* reader,
                                 const feed::FeedFormat& connected, FeedDelivery how,
                                 REFERENCE_TIME offset) {
  const uint32_t feedBlock = how == FeedDelivery::kNone ? 0 : reader->Format().blockAlign;
  if (step.dropFrames > 0) reader->Skip(step.dropFrames * feedBlock);
  IMediaSample* sample = AcquireBuffer();
  if (sample == nullptr) return;
  BYTE* buffer = nullptr;
  const uint32_t total = (step.feedFrames + step.silentFrames) * connected.blockAlign;
  if (sample->GetPointer(&buffer) != S_OK || buffer == nullptr ||
      sample->GetSize() < static_cast<LONG>(total)) {
    sample->Release();
    return;
  }
  const uint32_t feedBytes = step.feedFrames * connected.blockAlign;
  bool fed = step.feedFrames > 0;
  if (fed && how == FeedDelivery::kCopy) {
    fed = reader->Read(buffer, feedBytes);
  } else if (fed) {
    scratch.resize(static_cast<size_t>(step.feedFrames) * feedBlock);
    fed = reader->Read(scratch.data(), step.feedFrames * feedBlock);
    if (fed) ConvertToPcm16(reader->Format(), scratch.data(), step.feedFrames, buffer);
  }
  // Silence: unsigned 8-bit samples rest at their middle.
  const int silence = connected.bits == 8 ? 0x80 : 0;
  if (fed) {
    std::memset(buffer + feedBytes, silence, total - feedBytes);
  } else {
    std::memset(buffer, silence, total);
  }
  // The type goes with each run's first sample only: on the others it would say
  // that the format changed.
  StampSample(sample, static_cast<LONG>(total), step.start + offset, step.stop + offset,
              step.discontinuity ? &connectionType : nullptr, step.discontinuity ? TRUE : FALSE);
  inputPin->Receive(sample);
  sample->Release();
  SectionLock lock(&controlLock);
  ++counts.buffersDelivered;
  counts.framesDropped += step.dropFrames;
  if (fed) {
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
}
