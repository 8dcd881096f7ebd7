// The floor: the least two processes can do to hand a live 10 ms block from one to
// the other, with no graph at all. The producer writes the block into a ring in a
// section, publishes its count and sets an event; the consumer's thread waits on
// the event (or the stop, as the device's thread waits on its wake or a state
// change) and copies each new block out.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "bench_roles.h"
#include "bench_table.h"

namespace bench {
namespace {

constexpr WCHAR kRingName[] = L"Local\\WavSourceDeviceBenchFloor";
constexpr WCHAR kWakeName[] = L"Local\\WavSourceDeviceBenchFloorWake";
constexpr char kProducer[] = "floor producer";
constexpr char kConsumer[] = "floor consumer";
// The ring's blocks: far more than a consumer falls behind.
constexpr LONG kRingBlocks = 64;
// The longest the consumer's thread sleeps, as the device's thread does.
constexpr DWORD kHeartbeatMs = 250;
constexpr DWORD kStartMs = 20000;

struct Ring {
  volatile LONG written;  // blocks written so far
  BYTE unused[60];        // the count on a line of its own
  BYTE blocks[kRingBlocks][kBlockBytes];
};

// The section holding the ring and the event that says a block is in: made by
// the consumer, opened by the producer.
class RingObjects {
 public:
  ~RingObjects() {
    if (ring_ != nullptr) UnmapViewOfFile(ring_);
    for (HANDLE h : {mapping_, wake_}) {
      if (h != nullptr) CloseHandle(h);
    }
  }
  bool Make(const char* what) {
    mapping_ = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(Ring),
                                  kRingName);
    if (mapping_ == nullptr) return Failed(what, "CreateFileMapping(ring)");
    // Auto-reset, as the device's wake events are.
    wake_ = CreateEventW(nullptr, FALSE, FALSE, kWakeName);
    if (wake_ == nullptr) return Failed(what, "CreateEvent(wake)");
    return Map(what);
  }
  bool Open(const char* what) {
    mapping_ = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, kRingName);
    if (mapping_ == nullptr) return Failed(what, "OpenFileMapping(ring)");
    wake_ = OpenEventW(EVENT_MODIFY_STATE, FALSE, kWakeName);
    if (wake_ == nullptr) return Failed(what, "OpenEvent(wake)");
    return Map(what);
  }
  Ring* ring() const { return ring_; }
  HANDLE wake() const { return wake_; }

 private:
  static bool Failed(const char* what, const char* step) {
    PrintLastError(what, step);
    return false;
  }
  bool Map(const char* what) {
    ring_ = static_cast<Ring*>(MapViewOfFile(mapping_, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(Ring)));
    return ring_ != nullptr || Failed(what, "MapViewOfFile(ring)");
  }

  HANDLE mapping_ = nullptr;
  HANDLE wake_ = nullptr;
  Ring* ring_ = nullptr;
};

int Produce(const SharedTable& table) {
  RingObjects objects;
  if (!objects.Open(kProducer)) return 1;
  Ring* ring = objects.ring();
  LONG written = 0;
  const bool pushed = PushInRealTime(table, [&](const BYTE* block, uint32_t) {
    std::memcpy(ring->blocks[written % kRingBlocks], block, kBlockBytes);
    // The block is in place before its count is seen.
    InterlockedExchange(&ring->written, ++written);
    return SetEvent(objects.wake()) != FALSE;
  });
  if (!pushed) PrintLastError(kProducer, "SetEvent(wake)");
  return pushed ? 0 : 1;
}

struct Consumer {
  const SharedTable& table;
  const RingObjects& objects;
  HANDLE stop;
  HANDLE attached;
  ThreadMeter meter;
};

DWORD WINAPI Consume(void* context) {
  Consumer& c = *static_cast<Consumer*>(context);
  c.meter.AttachToCurrentThread(c.table.Header()->serverPid);
  c.table.Header()->linuxThread = c.meter.FoundLinuxThread() ? 1 : 0;
  SetEvent(c.attached);
  ArrivalLog log(c.table, c.meter);
  Ring* ring = c.objects.ring();
  BYTE block[kBlockBytes];
  LONG read = 0;
  const HANDLE handles[2] = {c.objects.wake(), c.stop};
  while (WaitForMultipleObjects(2, handles, FALSE, kHeartbeatMs) != WAIT_OBJECT_0 + 1) {
    const LONG written = InterlockedCompareExchange(&ring->written, 0, 0);
    // Lapped: the oldest blocks are gone, and never arrive.
    if (written - read > kRingBlocks) read = written - kRingBlocks;
    for (; read < written; ++read) {
      std::memcpy(block, ring->blocks[read % kRingBlocks], kBlockBytes);
      log.Arrived(block, kBlockFrames, Counter());
    }
  }
  return 0;
}

int ConsumeUntilStop(const SharedTable& table) {
  RingObjects objects;
  if (!objects.Make(kConsumer)) return 1;
  const HANDLE ready = NamedEvent(kReadyName);
  Consumer consumer{
      table, objects, NamedEvent(kStopName), CreateEventW(nullptr, TRUE, FALSE, nullptr), {}};
  HANDLE thread = nullptr;
  int result = 1;
  if (ready == nullptr || consumer.stop == nullptr || consumer.attached == nullptr) {
    PrintLastError(kConsumer, "CreateEvent");
  } else if ((thread = CreateThread(nullptr, 0, Consume, &consumer, 0, nullptr)) == nullptr) {
    PrintLastError(kConsumer, "CreateThread");
  } else if (WaitForSingleObject(consumer.attached, kStartMs) != WAIT_OBJECT_0) {
    std::fprintf(stderr, "error: %s: the thread did not start\n", kConsumer);
  } else if (!SetEvent(ready)) {
    PrintLastError(kConsumer, "SetEvent(ready)");
  } else if (WaitForSingleObject(thread, table.Header()->blocks * 10 + 120000) != WAIT_OBJECT_0) {
    std::fprintf(stderr, "error: %s: the parent did not say stop\n", kConsumer);
  } else {
    result = 0;
  }
  if (thread != nullptr) {
    // On failure the thread is told to end; it always can.
    SetEvent(consumer.stop);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  }
  for (HANDLE h : {ready, consumer.stop, consumer.attached}) {
    if (h != nullptr) CloseHandle(h);
  }
  return result;
}

}  // namespace

int RunFloorProducer() { return WithTable(kProducer, Produce); }
int RunFloorConsumer() { return WithTable(kConsumer, ConsumeUntilStop); }

}  // namespace bench
