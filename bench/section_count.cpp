// A fixed number of 10 ms blocks through the capture device's shared section, run
// once, for instruction counts under callgrind:
//   section_count MODE BLOCKS
// One writer and one reader on one thread, over plain memory of the section's size:
//   pcm16         48 kHz 16-bit stereo (1920 bytes): FeedWriter::Write, then the
//                 reader's Refresh, Available and Read;
//   float         48 kHz float stereo (3840 bytes) the same way, then its samples
//                 converted into 16 bits (ConvertSamples), as a 16-bit connection
//                 takes them;
//   float-read    the float block without the conversion;
//   wrap          a 16-bit block across the ring's end: each block first places a new
//                 writer and reader 960 bytes before the end (the write position set
//                 there, a stream begun, the reader in it);
//   wrap-place    that placing alone, which scripts/bench-native.sh subtracts;
//   memcpy-pcm16, memcpy-float, memcpy-wrap
//                 only the two copies of the same bytes that the path makes: into the
//                 ring at the same offsets, and out of it;
//   pacer         CapturePacer::Next for a 10 ms buffer that the feed's audio fills;
//   48f-44, 44-48, 48-16, 48f-48
//                 a 10 ms block of the feed through the section as above, then the
//                 conversion pipeline (ConvertPipeline) into 10 ms buffers as the
//                 device's thread fills them: 48 kHz float stereo into 44.1 kHz 16-bit,
//                 44.1 kHz 16-bit stereo into 48 kHz 16-bit, 48 kHz 16-bit stereo into
//                 16 kHz 16-bit, 48 kHz float stereo into 48 kHz 16-bit (the float
//                 row's conversion, through the pipeline);
//   pipeline-48f-44, pipeline-44-48, pipeline-48-16, pipeline-48f-48
//                 the pipeline alone: the same buffers from feed frames already in its
//                 input block.
// Counts do not depend on the machine's load, so runs of BLOCKS and 2 x BLOCKS can be
// subtracted to leave the blocks alone. A run fails (exit 1, the reason on stderr)
// when it took any heap block after the section was made, set-up and blocks alike
// but for the pipeline's, which the device makes once per stream (malloc or operator
// new, counted by heap_meter.cpp), and otherwise prints what it
// ran and the wall time it took per block, as a share of one core for the 10 ms of
// audio a block holds (meaningless under callgrind).
//
//   section_count wall BLOCKS
// times the modes of kWallRows in one process instead, in kWallRounds rounds of
// BLOCKS / kWallRounds blocks each, the modes in turn in every round so that the
// machine's load moves them alike, and prints the median of each as a share of one
// core beside the unconverted path's, with the pipeline's goal.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "device/capture_pacer.h"
#include "device/convert_pipeline.h"
#include "device/sample_codec.h"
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

// The conversion modes: the feed's format and the connection's.
struct Conversion {
  const char* name;
  uint16_t feedTag;
  uint32_t feedRate;
  uint16_t feedBits;
  uint32_t outRate;
};
constexpr Conversion kConversions[] = {
    {"48f-44", 3, 48000, 32, 44100},
    {"44-48", 1, 44100, 16, 48000},
    {"48-16", 1, 48000, 16, 16000},
    {"48f-48", 3, 48000, 32, 48000},
};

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

// *taken: the heap blocks taken before the blocks (a mode that sets up per stream
// what the device sets up per stream moves it past that).
int RunBlocks(const std::string& mode, long blocks, SectionPath* path, long long* taken) {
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
        ConvertSamples(SampleTypeOf(reader.Format()), path->Out(), SampleType::kS16, path->Pcm(),
                       kFrames * reader.Format().channels);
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
  for (const Conversion& c : kConversions) {
    const bool alone = mode == std::string("pipeline-") + c.name;
    if (mode != c.name && !alone) continue;
    const feed::FeedFormat feedFormat = TestFormat(c.feedTag, 2, c.feedRate, c.feedBits);
    const feed::FeedFormat out = TestFormat(1, 2, c.outRate, 16);
    const uint32_t blockBytes = c.feedRate / 100 * feedFormat.blockAlign;
    const uint32_t bufferFrames = c.outRate / 100;
    ConvertPipeline pipeline;
    pipeline.Connect(out, bufferFrames);
    if (pipeline.BeginStream(feedFormat) == ::Conversion::kNone) return Fail("no conversion");
    feed::FeedWriter writer(path->Section());
    writer.BeginStream(feedFormat);
    feed::FeedReader reader(path->Section());
    reader.Refresh();
    *taken = HeapBlocksTaken();
    uint32_t atHand = 0;  // the pipeline alone: frames as if read
    for (long i = 0; i < blocks; ++i) {
      if (alone) {
        atHand += c.feedRate / 100;
      } else {
        writer.Write(path->Data(), blockBytes);
        if (reader.Refresh() != feed::FeedState::kLive) return Fail("the reader left the stream");
        atHand = reader.Available() / feedFormat.blockAlign;
      }
      while (pipeline.OutputFramesFrom(atHand) >= bufferFrames) {
        const uint32_t frames = pipeline.FeedFramesFor(bufferFrames);
        uint8_t* target = pipeline.FeedTarget(path->Out(), bufferFrames);
        if (!alone && !reader.Read(target, frames * feedFormat.blockAlign)) {
          return Fail("a block did not come through whole");
        }
        pipeline.Convert(path->Out(), bufferFrames, frames);
        Keep(path->Out());
        atHand -= frames;
      }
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

// A mode's run of `blocks` blocks in a section of its own: its wall time per block,
// or false, said on stderr.
bool TimeBlocks(const std::string& mode, long blocks, double* perBlock) {
  const auto path = std::make_unique<SectionPath>();
  long long taken = HeapBlocksTaken();
  const auto start = std::chrono::steady_clock::now();
  if (RunBlocks(mode, blocks, path.get(), &taken) != 0) return false;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const long long more = HeapBlocksTaken() - taken;
  if (more != 0) {
    Fail(mode + ": " + std::to_string(more) + " heap blocks taken");
    return false;
  }
  *perBlock = blocks > 0 ? seconds / blocks : 0;
  return true;
}

// A block is 10 ms of its stream: its time over 10 ms is the share of one core that
// a second of the stream a second takes.
double CoreShare(double perBlock) { return perBlock / 0.01 * 100; }

// The modes the wall table times, in its order; the first is the unconverted path.
struct WallRow {
  const char* mode;
  const char* label;
  bool goal;  // a whole path through a conversion: held to kPipelineGoal
};
constexpr WallRow kWallRows[] = {
    {"pcm16", "48 kHz 16-bit stereo, unconverted", false},
    {"float", "48 kHz float stereo, ConvertToPcm16", false},
    {"wrap", "16-bit stereo across the ring's end", false},
    {"pacer", "pacer: Next for one buffer", false},
    {"48f-48", "48 kHz float stereo -> 48 kHz 16-bit", true},
    {"pipeline-48f-48", "  of which the pipeline", false},
    {"48f-44", "48 kHz float stereo -> 44.1 kHz 16-bit", true},
    {"pipeline-48f-44", "  of which the pipeline", false},
    {"44-48", "44.1 kHz 16-bit stereo -> 48 kHz 16-bit", true},
    {"pipeline-44-48", "  of which the pipeline", false},
    {"48-16", "48 kHz 16-bit stereo -> 16 kHz 16-bit", true},
    {"pipeline-48-16", "  of which the pipeline", false},
};
constexpr size_t kWallModes = sizeof kWallRows / sizeof kWallRows[0];
constexpr int kWallRounds = 5;
// The device's whole pipeline for 48 kHz stereo: at most this share of one core, %.
constexpr double kPipelineGoal = 1.0;

int WallTable(long blocks) {
  const long perRound = blocks / kWallRounds;
  if (perRound <= 0) return Fail("wall: too few BLOCKS for its rounds");
  std::vector<double> times[kWallModes];
  for (int r = 0; r < kWallRounds; ++r) {
    for (size_t i = 0; i < kWallModes; ++i) {
      double perBlock = 0;
      if (!TimeBlocks(kWallRows[i].mode, perRound, &perBlock)) return 1;
      times[i].push_back(perBlock);
    }
  }
  double medians[kWallModes];
  for (size_t i = 0; i < kWallModes; ++i) {
    std::sort(times[i].begin(), times[i].end());
    medians[i] = times[i][times[i].size() / 2];
  }
  std::printf(
      "Wall time per 10 ms block, natively: the median of %d rounds of %ld blocks, the modes\n"
      "in turn; a block is 10 ms of its stream, 48 kHz stereo on one side of it at least, so\n"
      "its share of one core is that of a second of the stream a second (no heap block per\n"
      "block)\n",
      kWallRounds, perRound);
  std::printf("%-42s %12s %10s %13s  %s\n", "", "ns per block", "% of core", "x unconverted",
              "goal");
  for (size_t i = 0; i < kWallModes; ++i) {
    const double share = CoreShare(medians[i]);
    std::printf("%-42s %12.0f %10.3f %13.1f", kWallRows[i].label, medians[i] * 1e9, share,
                medians[i] / medians[0]);
    if (kWallRows[i].goal) {
      std::printf("  at most %g %% of one core: %s", kPipelineGoal,
                  share <= kPipelineGoal ? "met" : "MISSED");
    }
    std::printf("\n");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    return Fail(
        "usage: section_count "
        "pcm16|float|float-read|wrap|wrap-place|memcpy-pcm16|memcpy-float|memcpy-wrap|pacer|"
        "[pipeline-]48f-44|[pipeline-]44-48|[pipeline-]48-16|[pipeline-]48f-48|wall BLOCKS");
  }
  const std::string mode = argv[1];
  const long blocks = std::atol(argv[2]);
  if (blocks < 0) return Fail("bad BLOCKS");
  if (mode == "wall") return WallTable(blocks);
  double perBlock = 0;
  if (!TimeBlocks(mode, blocks, &perBlock)) return 1;
  std::printf("%s: %ld blocks, no heap block taken; %.0f ns per block, %.3f %% of one core\n",
              mode.c_str(), blocks, perBlock * 1e9, CoreShare(perBlock));
  return 0;
}
