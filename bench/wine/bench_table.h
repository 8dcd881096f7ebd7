// What the processes of device_bench share in one round: a named file mapping of
// the bench's own, made by the parent, in which the producer writes when it pushed
// each block and the consumer when the first frame of each block reached it, with
// the consumer's figures over the measured window. Every side of the bench (the
// capture device, converting or not, and the floor) uses it alike, and the same
// producer's pacing and the same consumer's bookkeeping.
//
// The audio: 48,000 Hz 16-bit stereo in blocks of 10 ms. The first frame of block
// n (1, 2, ...) is the 32-bit word n (left sample n's low half, right sample its
// high half), every other frame is silence, so a frame that is not zero names the
// block it starts wherever it lands in a buffer.
//
// A converting round (the device's rate conversion in the path) streams 44,100 Hz
// 16-bit stereo in blocks of 10 ms (441 frames) into a connection of 48,000 Hz, in
// which no word survives as it was. So its blocks are found by counting: the first
// frame of block 1 is a mark (both samples kMarkLevel, every other frame silence),
// which the converter turns into a peak at the output frame of its own time (the
// output is aligned with the input: output frame k is the input's time k / 48,000,
// the filter's delay held back), and block n's first frame is the output frame
// (n - 1) x 480 after it, arriving with the buffer that holds it. So its latency
// includes what the converter holds back: that buffer goes out only once the
// converter has the input its filter needs beyond the buffer's end. Every
// kMarkEvery-th block after block 1 is marked too, to check that the count held:
// each of their peaks must be where it counts.
#pragma once

#include <cstdint>

#include "import_counter.h"
#include "platform.h"
#include "thread_meter.h"

namespace bench {

constexpr WCHAR kTableName[] = L"Local\\WavSourceDeviceBench";
// Manual-reset events of the round: the consumer is ready for the producer; the
// consumer is to end.
constexpr WCHAR kReadyName[] = L"Local\\WavSourceDeviceBenchReady";
constexpr WCHAR kStopName[] = L"Local\\WavSourceDeviceBenchStop";

constexpr uint32_t kRate = 48000;
constexpr uint32_t kFrameBytes = 4;
constexpr uint32_t kBlockFrames = kRate / 100;
constexpr uint32_t kBlockBytes = kBlockFrames * kFrameBytes;
// The converting round's feed; its blocks are 10 ms too, and make kBlockFrames each.
constexpr uint32_t kConvertingRate = 44100;
constexpr int16_t kMarkLevel = 16384;
// A frame above this is a mark's peak: its neighbours reach about an eighth of it.
constexpr int16_t kMarkFound = kMarkLevel / 2;
constexpr uint32_t kMarkEvery = 100;

// The frames of each block the producer pushes.
inline uint32_t FeedBlockFrames(bool converting) {
  return (converting ? kConvertingRate : kRate) / 100;
}

struct BlockTimes {
  int64_t pushed;   // the performance counter just before the producer handed it over
  int64_t arrived;  // when its first frame reached the consumer; 0: it did not
};

struct TableHeader {
  // Set by the parent.
  uint32_t blocks;       // blocks in the round, numbered 1 to blocks
  uint32_t windowFirst;  // the consumer's figures are read when block windowFirst
  uint32_t windowLast;   // and when block windowLast first arrive (or a later one)
  uint32_t graphClock;   // the capture graph keeps its clock (else runs with none)
  uint32_t serverPid;    // Linux process id of the prefix's wineserver, or 0
  uint32_t renderer;     // the grabber hands its samples on to a Null Renderer
  uint32_t converting;   // the converting round: 44.1 kHz into a 48 kHz connection
  // Set by the producer.
  uint32_t pushedRunning;  // pushes answered S_OK: a device was running
  uint32_t pushedNone;     // pushes answered S_FALSE: none was
  // Set by the consumer.
  uint32_t windowRead;     // 2 once both ends of the window are read
  uint32_t buffers;        // buffers received
  uint32_t windowBuffers;  // of them, from the window's start to its end
  uint32_t offFirst;       // blocks whose first frame was not a buffer's first
  uint32_t linuxThread;    // its thread was found among Linux's (/proc figures)
  uint32_t hadClock;       // the capture graph ran with a clock
  uint32_t redirected;     // imports of wavsource.dll counted
  uint32_t bufferBytes;    // the capture pin's buffers: their size
  uint32_t bufferCount;    // and number
  uint32_t marksAt;        // converting: marks found where the count puts them
  uint32_t marksOff;       // and elsewhere
  ThreadFigures windowStart, windowEnd;
  import_counter::Calls callsStart, callsEnd;
  WavSourceDeviceCounts device;  // the capture device's, before it stopped
  WavSourceDeviceConversionCounts conversion;
};

// The table mapped into this process.
class SharedTable {
 public:
  SharedTable() = default;
  SharedTable(const SharedTable&) = delete;
  SharedTable& operator=(const SharedTable&) = delete;
  ~SharedTable();

  // The parent's: a new table for `blocks` blocks, zeroed.
  bool Create(uint32_t blocks);
  // A child's: the parent's table.
  bool Open();
  TableHeader* Header() const { return header_; }
  // Block n, 1 <= n <= blocks.
  BlockTimes& Block(uint32_t n) const { return blocks_[n - 1]; }

 private:
  bool Map();

  HANDLE mapping_ = nullptr;
  TableHeader* header_ = nullptr;
  BlockTimes* blocks_ = nullptr;
};

// The consumer's side: the blocks starting in each buffer that arrives, and the
// figures at both ends of the window.
class ArrivalLog {
 public:
  ArrivalLog(const SharedTable& table, const ThreadMeter& meter) : table_(table), meter_(meter) {}
  // A buffer of `frames` frames reached the consumer at `counter`.
  void Arrived(const BYTE* data, uint32_t frames, int64_t counter);

 private:
  // Block n's first frame came at `counter`, off the buffer's first frame or not.
  void BlockArrived(uint32_t n, bool offFirst, int64_t counter);
  // Converting: the blocks whose first frames the buffer holds, counted from the
  // first mark.
  void CountedArrivals(const BYTE* data, uint32_t frames, int64_t counter);
  void MarkAt(uint64_t frame);

  const SharedTable& table_;
  const ThreadMeter& meter_;
  uint64_t framesBefore_ = 0;  // converting: output frames before this buffer
  bool anchored_ = false;      // the first mark was found,
  uint64_t firstMark_ = 0;     // at this output frame
};

// The round's manual-reset events, made or opened by name; closed by the holder.
HANDLE NamedEvent(const WCHAR* name);
// Prints a failed platform call with its GetLastError code.
void PrintLastError(const char* what, const char* step);

// A child's role run on the parent's table: role(table), or 1 when there is none.
template <typename Role>
int WithTable(const char* what, Role role) {
  SharedTable table;
  if (!table.Open()) {
    PrintLastError(what, "OpenFileMapping(table)");
    return 1;
  }
  return role(table);
}

int64_t Counter();
int64_t CounterFrequency();

// Writes block n's first frame: its number, or a converting round's mark or silence.
void MarkBlock(uint32_t n, bool converting, BYTE* block);

// The producer's side, whatever it hands blocks to: pushes block 1 to blocks, each
// when its first frame is due by the performance counter, recording the counter
// just before each push. `push` takes a block and its frames (FeedBlockFrames) and
// answers false to stop.
template <typename Push>
bool PushInRealTime(const SharedTable& table, Push push) {
  BYTE block[kBlockBytes] = {};
  const int64_t frequency = CounterFrequency();
  const int64_t start = Counter();
  const uint32_t blocks = table.Header()->blocks;
  const bool converting = table.Header()->converting != 0;
  const uint32_t frames = FeedBlockFrames(converting);
  for (uint32_t n = 1; n <= blocks; ++n) {
    const int64_t due = start + static_cast<int64_t>(n - 1) * frequency / 100;
    for (int64_t now = Counter(); now < due; now = Counter()) {
      Sleep(static_cast<DWORD>((due - now) * 1000 / frequency) + 1);
    }
    MarkBlock(n, converting, block);
    table.Block(n).pushed = Counter();
    if (!push(block, frames)) return false;
  }
  return true;
}

}  // namespace bench
