// A fixed number of 10 ms blocks through the capture device's shared section, run
// once, for instruction counts under callgrind:
//   section_count MODE BLOCKS
// One writer and one reader on one thread, over plain memory of the section's size:
//   pcm16         48 kHz 16-bit stereo (1920 bytes): FeedWriter::Write, then the
//                 reader's Refresh, Available and Read;
//   float         48 kHz float stereo (3840 bytes) the same way, then ConvertToPcm16
//                 into 16 bits, as the device delivers it to a 16-bit connection;
//   float-read    the float block without the conversion;
//   wrap          a 16-bit block across the ring's end: each block first places a new
//                 writer and reader 960 bytes before the end (the write position set
//                 there, a stream begun, the reader in it);
//   wrap-place    that placing alone, which scripts/bench-native.sh subtracts;
//   memcpy-pcm16, memcpy-float, memcpy-wrap
//                 only the two copies of the same bytes that the path makes: into the
//                 ring at the same offsets, and out of it;
//   pacer         CapturePacer::Next for a 10 ms buffer that the feed's audio fills.
// Counts do not depend on the machine's load, so runs of BLOCKS and 2 x BLOCKS can be
// subtracted to leave the blocks alone. A run fails (exit 1, the reason on stderr)
// when it took any heap block after the section was made, set-up and blocks alike
// (malloc or operator new, counted by heap_meter.cpp), and otherwise prints what it
// ran.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "device/capture_pacer.h"
#include "device/sample_convert.h"
#include "feed/feed_pace.h"
#include "feed/feed_reader.h"
#include "feed/feed_writer.h"
#include "heap_meter.h"
#include "section_memory.h"

namespace {

constexpr uint32_t kFrames = 480;  // 10 ms at 48 kHz
constexpr uint32_t kPcmBytes = kFrames * 4;
constexpr uint32_t kFloatBytes = kFrames * 8;
// Where a placed block begins: half of it before the ring's end, half after.
constexpr uint32_t kWrapStart = feed::kRingBytes - kPcmBytes / 2;

int Fail(const std::string& why) {
  std::fprintf(stderr, "section_count: %s\n", why.c_str());
  return 1;
}

// Keeps a copy: the compiler must assume the bytes are read.
void Keep(const void* bytes) { asm volatile("" : : "r"(bytes) : "memory"); }

// The copies the path makes, at the ring offsets the writer and reader use, through
// the C library's memcpy as the path's own copies go: sizes the compiler knew would
// let it copy inline in other ways.
void CopyThrough(uint8_t* ring, uint32_t position, const uint8_t* data, uint32_t bytes,
                 uint8_t* out) {
  asm volatile("" : "+r"(bytes));
  const uint32_t offset = position & (feed::kRingBytes - 1);
  const uint32_t first = bytes < feed::kRingBytes - offset ? bytes : feed::kRingBytes - offset;
  std::memcpy(ring + offset, data, first);
  std::memcpy(ring, data + first, bytes - first);
  Keep(ring);
  std::memcpy(out, ring + offset, first);
  std::memcpy(out + first, ring, bytes - first);
  Keep(out);
}

class SectionPath {
 public:
  SectionPath() {
    for (uint32_t i = 0; i < kFloatBytes / 4; ++i) {
      // A quiet sine, a plausible float stream; the 16-bit block is the same bytes.
      const float x = 0.5f * static_cast<float>(std::sin(i * 0.0327));
      std::memcpy(data_ + i * 4, &x, 4);
    }
  }

  void* Section() { return section_.Get(); }
  feed::SectionHeader* Header() { return section_.Header(); }
  uint8_t* Ring() { return section_.Ring(); }
  const uint8_t* Data() const { return data_; }
  uint8_t* Out() { return out_; }
  uint8_t* Pcm() { return pcm_; }

 private:
  SectionMemory section_;
  uint8_t data_[kFloatBytes];
  uint8_t out_[kFloatBytes];
  uint8_t pcm_[kPcmBytes];
};

// One block through the writer and the reader; false when the reader did not get it whole.
bool Through(feed::FeedWriter* writer, feed::FeedReader* reader, const uint8_t* data,
             uint32_t bytes, uint8_t* out) {
  writer->Write(data, bytes);
  if (reader->Refresh() != feed::FeedState::kLive) return false;
  if (reader->Available() != bytes) return false;
  const bool whole = reader->Read(out, bytes);
  Keep(out);
  return whole;
}

// The section with its write position just before the ring's end, for a new writer.
void* PlacedAtTheEnd(SectionPath* path) {
  feed::StoreRelaxed(&path->Header()->writePos, kWrapStart);
  return path->Section();
}

// A new writer there, in a new stream, and a new reader in it.
struct Placed {
  Placed(SectionPath* path, const feed::FeedFormat& format)
      : writer(PlacedAtTheEnd(path)), reader(path->Section()) {
    writer.BeginStream(format);
    entered = reader.Refresh() == feed::FeedState::kLive;
  }
  feed::FeedWriter writer;
  feed::FeedReader reader;
  bool entered;
};

int RunBlocks(const std::string& mode, long blocks, SectionPath* path) {
  const feed::FeedFormat pcm16 = TestFormat(1, 2, 48000, 16);
  const feed::FeedFormat float32 = TestFormat(3, 2, 48000, 32);
  if (mode == "pcm16" || mode == "float" || mode == "float-read") {
    const bool isFloat = mode != "pcm16";
    const bool convert = mode == "float";
    const uint32_t bytes = isFloat ? kFloatBytes : kPcmBytes;
    feed::FeedWriter writer(path->Section());
    writer.BeginStream(isFloat ? float32 : pcm16);
    feed::FeedReader reader(path->Section());
    reader.Refresh();
    for (long i = 0; i < blocks; ++i) {
      if (!Through(&writer, &reader, path->Data(), bytes, path->Out())) {
        return Fail("a block did not come through whole");
      }
      if (convert) {
        ConvertToPcm16(reader.Format(), path->Out(), kFrames, path->Pcm());
        Keep(path->Pcm());
      }
    }
    return 0;
  }
  if (mode == "wrap" || mode == "wrap-place") {
    const bool block = mode == "wrap";
    for (long i = 0; i < blocks; ++i) {
      Placed placed(path, pcm16);
      if (!placed.entered) return Fail("the reader did not join the stream");
      if (block && !Through(&placed.writer, &placed.reader, path->Data(), kPcmBytes, path->Out())) {
        return Fail("a block did not come through whole");
      }
    }
    return 0;
  }
  if (mode == "memcpy-pcm16" || mode == "memcpy-float" || mode == "memcpy-wrap") {
    const uint32_t bytes = mode == "memcpy-float" ? kFloatBytes : kPcmBytes;
    const bool wrap = mode == "memcpy-wrap";
    uint32_t position = 0;
    for (long i = 0; i < blocks; ++i) {
      CopyThrough(path->Ring(), wrap ? kWrapStart : position, path->Data(), bytes, path->Out());
      position += bytes;
    }
    return 0;
  }
  if (mode == "pacer") {
    CapturePacer pacer(kFrames, pcm16.blockAlign, pcm16.byteRate, feed::kLatencyTarget);
    pacer.Run(0);
    REFERENCE_TIME now = 0;
    for (long i = 0; i < blocks; ++i) {
      now += pacer.BufferTime();
      const CaptureStep step = pacer.Next({now, kFrames, true});
      if (!step.deliver || step.feedFrames != kFrames) return Fail("the pacer held a full buffer");
      Keep(&step);
    }
    return 0;
  }
  return Fail("unknown mode " + mode);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    return Fail(
        "usage: section_count "
        "pcm16|float|float-read|wrap|wrap-place|memcpy-pcm16|memcpy-float|memcpy-wrap|pacer "
        "BLOCKS");
  }
  const std::string mode = argv[1];
  const long blocks = std::atol(argv[2]);
  if (blocks < 0) return Fail("bad BLOCKS");
  SectionPath path;
  const long long taken = HeapBlocksTaken();
  if (RunBlocks(mode, blocks, &path) != 0) return 1;
  const long long more = HeapBlocksTaken() - taken;
  if (more != 0) return Fail(mode + ": " + std::to_string(more) + " heap blocks taken");
  std::printf("%s: %ld blocks, no heap block taken\n", mode.c_str(), blocks);
  return 0;
}
