// The capture device's side of the shared section driven by a script, over a
// section of heap memory exactly the section's size, so that the address sanitizer
// reports any byte read or written outside it. Each input is a sequence of
// operations:
// - words of the header (any of them: magic, version, sizes, the stream record,
//   the format, writePos, the slots) and bytes of the ring overwritten with the
//   input's, as anything in the session may;
// - a well-behaved feed through FeedWriter: taking the section over, beginning
//   streams of formats that parse, writing whole frames, ending streams;
// - the reader's calls: Refresh, Available, Read and Skip of any size (more than
//   there is among them), SkipToNewest, StartAt (a write position read earlier,
//   or any), a new reader;
// - the reader slots' calls, from four devices, at times the input picks;
// - the device's streaming thread: a run over a connection as the pin makes it
//   (the feed's format, its 16-bit form, the default, an output format of another
//   rate, sample type or layout, or another), then steps as the thread takes them:
//   Refresh, the stream followed by the conversion pipeline (begun for each new
//   stream, ended with its last frames), the frames it makes, the pacer's answer,
//   the drop, and the buffer filled by Read and Convert.
//
// Checked along the way: every state answer is one of the states; an answer other
// than live or ended gives no audio; after live or ended the format parses again
// to itself within the limits, and what is available is whole frames of it, at
// most the ring less one chunk; Read copies no more than asked nor than there is
// (its buffer is exactly the smaller of the two) and moves on by what it copied;
// Skip moves on by no more than there is; the lost count never goes back; a slot
// claimed or kept is within the table and holds what its holder wrote; the pacer's
// buffers are whole (feed and silent frames make a buffer), each starts where the
// last stopped and stops after it starts, the first of a run alone is a
// discontinuity, and they take no more frames than the pipeline says the frames at
// hand make; a drop leaves what it should and skips no more than there is; the feed
// frames a buffer takes are at hand, and go where the pipeline says: into the
// buffer itself (copied, in the connected format's frames, behind any tail) or into
// its input block, within either; every buffer is exactly its size, so that no byte
// of the conversion falls outside it; a stream's last frames fit the input block.
#include <cstring>
#include <memory>
#include <optional>

#include "device/capture_pacer.h"
#include "device/convert_pipeline.h"
#include "feed/feed_pace.h"
#include "feed/feed_reader.h"
#include "feed/feed_writer.h"
#include "feed/reader_slots.h"
#include "fuzz_input.h"

namespace {

using feed::FeedFormat;
using feed::FeedState;

// The most operations one input runs.
constexpr int kMaxOperations = 256;
// How far behind the newest byte a reader may stand: the ring less one chunk.
constexpr uint32_t kUsableBytes = feed::kRingBytes - feed::kMaxChunkBytes;
constexpr uint32_t kHeaderWords = sizeof(feed::SectionHeader) / 4;
// Devices holding slots at once.
constexpr int kHolders = 4;

// The section, made once: between inputs only the header and the pages of the
// ring the last input wrote are zeroed again, as a new section is.
class Section {
 public:
  Section() : bytes_(new uint8_t[feed::kSectionBytes]()) {}
  void* Get() { return bytes_; }
  feed::SectionHeader* Header() { return reinterpret_cast<feed::SectionHeader*>(bytes_); }
  uint32_t* Word(uint32_t index) { return reinterpret_cast<uint32_t*>(bytes_) + index; }
  uint8_t* Ring() { return feed::RingOf(bytes_); }

  // Bytes [offset, offset + bytes) of the ring, modulo its size, were written.
  void Dirty(uint32_t offset, uint32_t bytes) {
    if (bytes == 0) return;
    if (bytes >= feed::kRingBytes) bytes = feed::kRingBytes;
    const uint32_t first = offset / kPageBytes;
    const uint32_t pages = (offset % kPageBytes + bytes + kPageBytes - 1) / kPageBytes;
    for (uint32_t i = 0; i < pages && i < kPages; ++i) dirty_[(first + i) % kPages] = true;
  }
  void Reset() {
    std::memset(bytes_, 0, feed::kHeaderBytes);
    for (uint32_t i = 0; i < kPages; ++i) {
      if (dirty_[i]) std::memset(Ring() + i * kPageBytes, 0, kPageBytes);
      dirty_[i] = false;
    }
  }

 private:
  static constexpr uint32_t kPageBytes = 64u << 10;
  static constexpr uint32_t kPages = feed::kRingBytes / kPageBytes;
  uint8_t* const bytes_;  // lives as long as the process
  bool dirty_[kPages] = {};
};

// What the feed writes: more than the ring, so that one write can lap a reader.
constexpr uint32_t kSourceBytes = feed::kRingBytes + feed::kMaxChunkBytes;
const uint8_t* Source() {
  static const uint8_t* const data = [] {
    auto* d = new uint8_t[kSourceBytes];
    for (uint32_t i = 0; i < kSourceBytes; ++i) d[i] = static_cast<uint8_t>(i * 131 + (i >> 8));
    return d;
  }();
  return data;
}

// A format block as a feed (or a scribbler) might leave it. sub != 0: a
// WAVEFORMATEXTENSIBLE of that sub-format.
struct FormatRow {
  uint16_t tag;
  uint16_t channels;
  uint32_t rate;
  uint32_t byteRate;
  uint16_t blockAlign;
  uint16_t bits;
  uint16_t sub;
};

const FormatRow kFormats[] = {
    {1, 2, 48000, 192000, 4, 16, 0},                // 48 kHz 16-bit stereo
    {3, 1, 44100, 176400, 4, 32, 0},                // float mono
    {0xFFFE, 6, 48000, 864000, 18, 24, 1},          // 24-bit 5.1, extensible
    {1, 1, 8000, 8000, 1, 8, 0},                    // 8-bit mono
    {3, 2, 96000, 1536000, 16, 64, 0},              // double stereo
    {0xFFFE, 32, 62500, 8000000, 128, 32, 3},       // 32 float channels at the largest byte rate
    {1, 1, 768000, 1536000, 2, 16, 0},              // the highest rate
    {1, 0, 48000, 0, 0, 16, 0},                     // no channels
    {1, 65535, 48000, 0xFFFD0000u, 0xFFFE, 16, 0},  // 65,535 channels
    {1, 2, 48000, 192000, 0, 16, 0},                // block alignment 0
    {1, 2, 0x40000000u, 0, 4, 16, 0},               // rate x block wraps to a byte rate of 0
    {0xFFFE, 2, 48000, 192000, 4, 16, 0xFFFE},      // extensible of an unknown sub-format
};

uint32_t FormatBlock(const FormatRow& row, uint8_t (&block)[feed::kMaxFormatBytes]) {
  std::memset(block, 0, sizeof block);
  std::memcpy(block + 0, &row.tag, 2);
  std::memcpy(block + 2, &row.channels, 2);
  std::memcpy(block + 4, &row.rate, 4);
  std::memcpy(block + 8, &row.byteRate, 4);
  std::memcpy(block + 12, &row.blockAlign, 2);
  std::memcpy(block + 14, &row.bits, 2);
  if (row.sub == 0) return 18;
  static const uint8_t kTail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                    0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};
  const uint16_t extension = 22;
  std::memcpy(block + 16, &extension, 2);
  std::memcpy(block + 18, &row.bits, 2);
  const uint32_t mask = (1u << (row.channels < 31 ? row.channels : 31)) - 1;
  std::memcpy(block + 20, &mask, 4);
  const uint32_t sub = row.sub;
  std::memcpy(block + 24, &sub, 4);
  std::memcpy(block + 28, kTail, sizeof kTail);
  return feed::kMaxFormatBytes;
}

bool Valid(FeedState state) { return state == FeedState::kLive || state == FeedState::kEnded; }

// A format the reader hands out holds: it parses again to itself, within the limits.
void CheckFormat(const FeedFormat& f) {
  FUZZ_CHECK(f.size <= feed::kMaxFormatBytes);
  FeedFormat again{};
  FUZZ_CHECK(feed::ParseFeedFormat(f.bytes, f.size, &again));
  FUZZ_CHECK(again.kind == f.kind && again.channels == f.channels && again.rate == f.rate &&
             again.bits == f.bits && again.validBits == f.validBits &&
             again.blockAlign == f.blockAlign && again.byteRate == f.byteRate &&
             again.channelMask == f.channelMask && again.extensible == f.extensible &&
             again.size == f.size && std::memcmp(again.bytes, f.bytes, f.size) == 0);
  FUZZ_CHECK(f.channels >= 1 && f.channels <= feed::kMaxChannels);
  FUZZ_CHECK(f.rate >= feed::kMinRate && f.rate <= feed::kMaxRate);
  FUZZ_CHECK(f.byteRate <= feed::kMaxByteRate);
  FUZZ_CHECK(f.blockAlign != 0 && f.blockAlign == f.channels * (f.bits / 8));
  FUZZ_CHECK(static_cast<uint64_t>(f.rate) * f.blockAlign == f.byteRate);
}

class ReaderScript {
 public:
  ReaderScript(FuzzInput& in, Section& section)
      : in(in), section(section), header(section.Header()) {
    reader.emplace(section.Get());
  }

  void Run() {
    for (int i = 0; i < kMaxOperations && !in.Empty(); ++i) {
      Step();
      CheckReader();
      for (const feed::SlotHold& hold : holds) {
        FUZZ_CHECK(hold.slot >= -1 && hold.slot < static_cast<int>(feed::kReaderSlots));
      }
    }
  }

 private:
  void Step() {
    switch (in.Choice(18)) {
      case 0:
        OverwriteWord();
        break;
      case 1:
        OverwriteRecord();
        break;
      case 2:
        OverwriteRing();
        break;
      case 3:  // a feed takes the section over
        writer.emplace(section.Get());
        break;
      case 4:
        BeginStream();
        break;
      case 5:
        Write();
        break;
      case 6:
        if (writer) writer->EndStream();
        break;
      case 7:
        Refresh();
        break;
      case 8:
        Read();
        break;
      case 9:
        Skip();
        break;
      case 10:
        if (in.Bit()) {
          reader->SkipToNewest();
        } else {
          // A position marked a while ago, or one that holds nothing.
          reader->StartAt(in.Bit() ? feed::LoadAcquire(&header->writePos) - in.Dword()
                                   : in.Dword());
        }
        break;
      case 11:  // another device
        reader.emplace(section.Get());
        answer = FeedState::kNone;
        lost = 0;
        break;
      case 12:
        Claim();
        break;
      case 13:
        Keep();
        break;
      case 14:
        Release();
        break;
      case 15:
        Running();
        break;
      case 16:
        RunDevice();
        break;
      default:
        DeviceStep();
        break;
    }
  }

  // What any call leaves: audio only in a stream with a format that holds.
  void CheckReader() {
    const uint32_t available = reader->Available();
    if (Valid(answer)) {
      FUZZ_CHECK(available % reader->Format().blockAlign == 0);
      FUZZ_CHECK(available <= kUsableBytes);
    } else {
      FUZZ_CHECK(available == 0);
    }
    FUZZ_CHECK(reader->LostBytes() >= lost);
    lost = reader->LostBytes();
  }

  // A parsed format from the table or the input's bytes; false when it does not parse.
  bool PickFormat(FeedFormat* format) {
    uint8_t block[feed::kMaxFormatBytes] = {};
    uint32_t size;
    if (in.Bit()) {
      size = FormatBlock(kFormats[in.Choice(sizeof kFormats / sizeof kFormats[0])], block);
    } else {
      size = in.Choice(feed::kMaxFormatBytes + 1);
      in.Take(block, size);
    }
    return feed::ParseFeedFormat(block, size, format);
  }

  void OverwriteWord() {
    static const uint32_t kSpecial[] = {0,
                                        1,
                                        2,
                                        3,
                                        feed::kMagic,
                                        feed::kLayoutVersion + 1,
                                        feed::kHeaderBytes,
                                        feed::kRingBytes,
                                        kUsableBytes,
                                        kUsableBytes + 1,
                                        0x7FFFFFFFu,
                                        0x80000000u,
                                        0xFFFFFFFFu};
    uint32_t* word = section.Word(in.Byte() % kHeaderWords);
    uint32_t value;
    switch (in.Choice(4)) {
      case 0:
        value = in.Dword();
        break;
      case 1:  // near what it holds
        value = feed::LoadRelaxed(word) + static_cast<uint32_t>(static_cast<int16_t>(in.Word()));
        break;
      case 2:  // behind the write position, by up to 16 MiB
        value = feed::LoadRelaxed(&header->writePos) - (static_cast<uint32_t>(in.Word()) << 8);
        break;
      default:
        value = kSpecial[in.Choice(sizeof kSpecial / sizeof kSpecial[0])];
        break;
    }
    feed::StoreRelaxed(word, value);
  }

  // The stream record rewritten as a writer might, or left half done.
  void OverwriteRecord() {
    const uint8_t flags = in.Byte();
    uint8_t block[feed::kMaxFormatBytes] = {};
    uint32_t size;
    if ((flags & 1) == 0) {
      size = FormatBlock(kFormats[in.Choice(sizeof kFormats / sizeof kFormats[0])], block);
    } else {
      // Any length: one past the block must be clamped by the reader.
      size = in.Byte();
      in.Take(block, size < sizeof block ? size : sizeof block);
    }
    const uint32_t sequence = feed::LoadRelaxed(&header->streamSeq) | 1;
    feed::StoreRelaxed(&header->streamSeq, sequence);
    for (uint32_t w = 0; w < feed::kFormatWords; ++w) {
      uint32_t word;
      std::memcpy(&word, block + w * 4, 4);
      feed::StoreRelaxed(&header->format[w], word);
    }
    feed::StoreRelaxed(&header->formatBytes, size);
    if (flags & 2) feed::StoreRelaxed(&header->streamId, feed::LoadRelaxed(&header->streamId) + 1);
    if (flags & 4) feed::StoreRelaxed(&header->streamStart, feed::LoadRelaxed(&header->writePos));
    if (flags & 8) {
      feed::StoreRelaxed(&header->streamState, flags & 16 ? feed::kStreamLive : feed::kStreamEnded);
    }
    // Left odd: a writer that died halfway.
    if ((flags & 32) == 0) feed::StoreRelaxed(&header->streamSeq, sequence + 1);
  }

  void OverwriteRing() {
    const uint32_t offset = in.Dword() & (feed::kRingBytes - 1);
    if (in.Bit()) {
      uint8_t bytes[256];
      const uint32_t count = static_cast<uint32_t>(in.Take(bytes, in.Byte()));
      PutRing(offset, count,
              [&](uint8_t* to, uint32_t from, uint32_t n) { std::memcpy(to, bytes + from, n); });
    } else {
      // A run of one byte (0xFF: float NaNs) over up to the whole ring.
      const uint32_t count = (static_cast<uint32_t>(in.Word()) + 1) * 64;
      const uint8_t value = in.Byte();
      PutRing(offset, count, [&](uint8_t* to, uint32_t, uint32_t n) { std::memset(to, value, n); });
    }
  }

  // Writes `count` bytes of the ring from `offset` on, across its end, in at most
  // two pieces: put(to, first byte of the piece, its length).
  template <typename Put>
  void PutRing(uint32_t offset, uint32_t count, Put put) {
    const uint32_t first = count < feed::kRingBytes - offset ? count : feed::kRingBytes - offset;
    put(section.Ring() + offset, 0, first);
    put(section.Ring(), first, count - first);
    section.Dirty(offset, count);
  }

  void BeginStream() {
    FeedFormat format;
    // The feed refuses a format that does not parse.
    if (!PickFormat(&format)) return;
    if (!writer) writer.emplace(section.Get());
    writer->BeginStream(format);
  }

  void Write() {
    if (!writer || !writer->Streaming()) return;
    const FeedFormat& format = writer->Format();
    uint64_t frames;
    switch (in.Choice(4)) {
      case 0:
        frames = in.Byte();
        break;
      case 1:
        frames = in.Word();
        break;
      case 2:  // 10 ms
        frames = format.byteRate / 100 / format.blockAlign;
        break;
      default:  // about as much as a reader may fall behind: it is lapped or just not
        frames = kUsableBytes / format.blockAlign + static_cast<int8_t>(in.Byte());
        break;
    }
    if (frames > kSourceBytes / format.blockAlign) frames = kSourceBytes / format.blockAlign;
    const uint32_t bytes = static_cast<uint32_t>(frames) * format.blockAlign;
    writer->Write(Source(), bytes);
    // The writer's own position, which it has just published.
    const uint32_t end = feed::LoadRelaxed(&header->writePos);
    section.Dirty((end - bytes) & (feed::kRingBytes - 1), bytes);
  }

  FeedState Refresh() {
    const FeedState state = reader->Refresh();
    FUZZ_CHECK(state == FeedState::kNone || state == FeedState::kLive ||
               state == FeedState::kEnded || state == FeedState::kOtherVersion ||
               state == FeedState::kInvalid);
    const FeedState before = answer;
    answer = state;
    // A record being rewritten (an odd sequence word) leaves the last answer as it was.
    if ((feed::LoadRelaxed(&header->streamSeq) & 1) != 0 && state == before) return state;
    const uint32_t magic = feed::LoadRelaxed(&header->magic);
    const uint32_t version = feed::LoadRelaxed(&header->version);
    if (state == FeedState::kOtherVersion) {
      FUZZ_CHECK(magic == feed::kMagic && version != feed::kLayoutVersion);
    }
    if (Valid(state)) {
      FUZZ_CHECK(magic == feed::kMagic && version == feed::kLayoutVersion &&
                 feed::LoadRelaxed(&header->headerBytes) == feed::kHeaderBytes &&
                 feed::LoadRelaxed(&header->ringBytes) == feed::kRingBytes);
      CheckFormat(reader->Format());
    }
    return state;
  }

  uint32_t Block() const { return Valid(answer) ? reader->Format().blockAlign : 1; }

  uint32_t PickSize(uint32_t available) {
    switch (in.Choice(5)) {
      case 0:
        return available;
      case 1:  // more than there is
        return available + 1 + in.Byte();
      case 2:  // whole frames
        return in.Word() * Block();
      case 3:  // a few bytes: part of a frame
        return in.Byte();
      default:
        return in.Dword();
    }
  }

  // Read into a buffer exactly as long as what it may copy: the smaller of what is
  // asked and what is available.
  bool CheckedRead(uint32_t asked, uint8_t* out) {
    const uint32_t available = reader->Available();
    const uint32_t copied = asked < available ? asked : available;
    const bool whole = reader->Read(out, asked);
    const uint32_t after = reader->Available();
    if (!whole) {
      // Overwritten during the copy: the reader stands at the newest byte.
      FUZZ_CHECK(after == 0);
    } else if (copied % Block() == 0) {
      FUZZ_CHECK(after == available - copied);
    }
    return whole;
  }

  void Read() {
    const uint32_t available = reader->Available();
    const uint32_t asked = PickSize(available);
    const uint32_t room = asked < available ? asked : available;
    std::unique_ptr<uint8_t[]> out(new uint8_t[room]);
    CheckedRead(asked, out.get());
  }

  void Skip() {
    const uint32_t available = reader->Available();
    const uint32_t bytes = PickSize(available);
    reader->Skip(bytes);
    const uint32_t after = reader->Available();
    if (bytes >= available) {
      FUZZ_CHECK(after == 0);
    } else if (bytes % Block() == 0) {
      FUZZ_CHECK(after == available - bytes);
    }
  }

  // Milliseconds of the counter, shared by the devices: on by up to 16 s, or any
  // value (it wraps).
  uint32_t PickMs() {
    switch (in.Choice(4)) {
      case 0:
        return nowMs;
      case 1:
        return nowMs += in.Byte() * 64u;
      case 2:
        return nowMs += in.Word();
      default:
        return nowMs = in.Dword();
    }
  }

  void Claim() {
    feed::SlotHold& hold = holds[in.Choice(kHolders)];
    const uint32_t ms = PickMs();
    const feed::SlotHold before = hold;
    if (feed::ClaimSlot(header, ms, &hold)) {
      FUZZ_CHECK(hold.slot >= 0 && hold.slot < static_cast<int>(feed::kReaderSlots));
      const feed::ReaderSlot& slot = header->slots[hold.slot];
      FUZZ_CHECK(slot.state == feed::kSlotPaused && slot.heartbeatMs == ms &&
                 slot.claim == hold.claim);
      return;
    }
    FUZZ_CHECK(hold.slot == before.slot && hold.claim == before.claim);
    // None was free, stale or in a state no device writes.
    for (const feed::ReaderSlot& slot : header->slots) {
      FUZZ_CHECK(slot.state == feed::kSlotPaused || slot.state == feed::kSlotRunning);
      FUZZ_CHECK(feed::Distance(slot.heartbeatMs, ms) <= feed::kStaleMs);
    }
  }

  void Keep() {
    feed::SlotHold& hold = holds[in.Choice(kHolders)];
    const feed::SlotState state = in.Bit() ? feed::kSlotRunning : feed::kSlotPaused;
    const uint32_t ms = PickMs();
    const bool held = hold.slot >= 0;
    if (feed::KeepSlot(header, &hold, state, ms)) {
      FUZZ_CHECK(held);
      const feed::ReaderSlot& slot = header->slots[hold.slot];
      FUZZ_CHECK(slot.state == state && slot.heartbeatMs == ms);
    } else {
      FUZZ_CHECK(hold.slot == -1 && hold.claim == 0);
    }
  }

  void Release() {
    feed::SlotHold& hold = holds[in.Choice(kHolders)];
    const int index = hold.slot;
    const bool ours = index >= 0 && header->slots[index].claim == hold.claim;
    feed::ReleaseSlot(header, &hold);
    FUZZ_CHECK(hold.slot == -1);
    if (ours) FUZZ_CHECK(header->slots[index].state == feed::kSlotFree);
  }

  void Running() {
    const uint32_t running = feed::RunningReaders(header, PickMs());
    for (uint32_t i = 0; i < feed::kReaderSlots; ++i) {
      if (running & (1u << i)) FUZZ_CHECK(header->slots[i].state == feed::kSlotRunning);
    }
  }

  // The device runs over a connection made as its pin makes one, from the format
  // the reader last saw (the default without one), or in one of the output formats
  // the device converts into.
  void RunDevice() {
    const FeedFormat seen = Valid(answer) ? reader->Format() : feed::DefaultFormat();
    // Rates, sample types and layouts the conversion meets most: down, up, mixed.
    static const struct {
      uint32_t rate;
      uint16_t bits;
      feed::SampleKind kind;
      uint16_t channels;
    } kOutputs[] = {
        {44100, 16, feed::SampleKind::kInteger, 2},  {48000, 32, feed::SampleKind::kFloat, 1},
        {96000, 24, feed::SampleKind::kInteger, 6},  {8000, 8, feed::SampleKind::kInteger, 1},
        {192000, 32, feed::SampleKind::kInteger, 8},
    };
    switch (in.Choice(5)) {
      case 0:
        connected = seen;
        break;
      case 1:
        connected = feed::Pcm16Like(seen);
        break;
      case 2:
        connected = feed::DefaultFormat();
        break;
      case 3: {
        const auto& o = kOutputs[in.Choice(sizeof kOutputs / sizeof kOutputs[0])];
        FUZZ_CHECK(MakeOutputFormat(o.rate, o.bits, o.kind, o.channels, &connected));
        break;
      }
      default:  // another format: mismatched unless it happens to fit
        if (!PickFormat(&connected)) connected = feed::DefaultFormat();
        break;
    }
    // Buffers as the pin sizes them: the suggested bytes (here up to 1 MiB; none:
    // 10 ms), then 1 ms to 1 s.
    const uint32_t suggested = in.Bit() ? in.Word() * 16u : 0;
    const uint32_t bytes = suggested > 0 ? suggested : connected.byteRate / 100;
    uint32_t frames = bytes / connected.blockAlign;
    if (frames < connected.rate / 1000) frames = connected.rate / 1000;
    if (frames > connected.rate) frames = connected.rate;
    pacer.emplace(frames, connected.blockAlign, connected.byteRate, feed::kLatencyTarget);
    pipeline.Connect(connected, frames);
    inStream = false;
    // Stream times within minutes of 0, before it too (a graph starts its filters
    // ahead of time).
    const REFERENCE_TIME start = static_cast<int16_t>(in.Word()) * REFERENCE_TIME{10000};
    now = start + static_cast<int16_t>(in.Word()) * REFERENCE_TIME{1000};
    pacer->Run(start);
    // As the device's Run marks it: the write position now.
    reader->StartAt(feed::LoadAcquire(&header->writePos));
    nextStart = start;
    firstBuffer = true;
  }

  // The reader's stream as the pipeline follows it: a new one (another id or format)
  // begins a stream; one that has ended, once what is at hand makes less than a
  // buffer, gives its last frames to the pipeline and lets the reader go on into the
  // next. Answers the feed's frames at hand, or 0 when they make no output.
  uint32_t Follow(FeedState* state) {
    for (int turn = 0; turn < 2 && Valid(*state); ++turn) {
      const FeedFormat& format = reader->Format();
      if (!inStream || reader->StreamId() != streamId || format.size != streamFormat.size ||
          std::memcmp(format.bytes, streamFormat.bytes, format.size) != 0) {
        const Conversion route = pipeline.BeginStream(format);
        FUZZ_CHECK(route == ConversionOf(format, connected) || route == Conversion::kNone);
        inStream = true;
        streamId = reader->StreamId();
        streamFormat = format;
      }
      const uint32_t feedBlock = format.blockAlign;
      const uint32_t available = reader->Available() / feedBlock;
      if (pipeline.Route() == Conversion::kNone) {
        // Not the connected format: never delivered as if it were.
        reader->Skip(available * feedBlock);
        return 0;
      }
      if (*state != FeedState::kEnded || pipeline.StreamEnded() ||
          pipeline.OutputFramesFrom(available) >= pacer->BufferFrames()) {
        return available;
      }
      FUZZ_CHECK(available <= pipeline.InputBlockFrames());
      // What they make, and then what the resampler held too.
      const uint32_t tail = pipeline.OutputFramesFrom(available);
      const bool whole = CheckedReadInto(available * feedBlock, pipeline.InputBlock(),
                                         pipeline.InputBlockFrames() * feedBlock);
      pipeline.EndStream(whole ? available : 0);
      FUZZ_CHECK(!whole || pipeline.OutputFramesFrom(0) >= tail);
      *state = Refresh();
    }
    return Valid(*state) && !pipeline.StreamEnded()
               ? reader->Available() / reader->Format().blockAlign
               : 0;
  }

  // One turn of the device's thread while it runs.
  void DeviceStep() {
    switch (in.Choice(4)) {
      case 0:
        break;
      case 1:  // up to 25 ms later
        now += in.Byte() * REFERENCE_TIME{1000};
        break;
      case 2:  // up to 6.5 s later
        now += in.Word() * REFERENCE_TIME{1000};
        break;
      default:  // the clock stepped back a little
        now -= in.Byte() * REFERENCE_TIME{1000};
        break;
    }
    if (!pacer) return;
    FeedState state = Refresh();
    const uint32_t available = Follow(&state);
    const bool live = state == FeedState::kLive;
    const uint32_t queued = pipeline.OutputFramesFrom(available);
    const CaptureStep step = pacer->Next({now, queued, live});
    if (!step.deliver) return;
    FUZZ_CHECK(step.feedFrames + step.silentFrames == pacer->BufferFrames());
    FUZZ_CHECK(step.stop > step.start);
    FUZZ_CHECK(step.start == nextStart);
    FUZZ_CHECK(step.discontinuity == firstBuffer);
    FUZZ_CHECK(step.dropFrames + step.feedFrames <= queued);
    FUZZ_CHECK(!step.inserted || (live && step.silentFrames > 0));
    nextStart = step.stop;
    firstBuffer = false;
    Deliver(step, available, queued);
  }

  // The buffer filled as the device's thread fills it: the drop, then the feed's
  // frames read to where the pipeline wants them and converted, then silence.
  void Deliver(const CaptureStep& step, uint32_t available, uint32_t queued) {
    const uint32_t feedBlock = Valid(answer) ? reader->Format().blockAlign : 1;
    const uint32_t skip = pipeline.Drop(step.dropFrames, available);
    FUZZ_CHECK(skip <= available);
    reader->Skip(skip * feedBlock);
    available -= skip;
    // What is left makes the frames kept, and fewer than one feed frame's worth more.
    const uint32_t left = pipeline.OutputFramesFrom(available);
    const uint32_t step1 =
        Valid(answer) ? (connected.rate + reader->Format().rate - 1) / reader->Format().rate : 1;
    FUZZ_CHECK(left + step.dropFrames >= queued && left + step.dropFrames <= queued + step1);
    // Exactly the buffer: the address sanitizer sees any byte written outside it.
    const uint32_t total = pacer->BufferFrames() * connected.blockAlign;
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[total]);
    const uint32_t feedFrames = pipeline.FeedFramesFor(step.feedFrames);
    FUZZ_CHECK(feedFrames <= available);
    uint8_t* target = pipeline.FeedTarget(buffer.get(), step.feedFrames);
    bool whole = true;
    if (feedFrames > 0) {
      const bool intoBuffer = target != pipeline.InputBlock();
      if (intoBuffer) {
        // Copied as they are: into the buffer, behind any tail.
        FUZZ_CHECK(pipeline.Route() == Conversion::kCopy && feedBlock == connected.blockAlign);
        FUZZ_CHECK(target >= buffer.get() &&
                   target + feedFrames * feedBlock <= buffer.get() + step.feedFrames * feedBlock);
      }
      const uint32_t room = intoBuffer ? static_cast<uint32_t>(buffer.get() + total - target)
                                       : pipeline.InputBlockFrames() * feedBlock;
      whole = CheckedReadInto(feedFrames * feedBlock, target, room);
    }
    pipeline.Convert(buffer.get(), step.feedFrames, whole ? feedFrames : 0);
    if (whole)
      FUZZ_CHECK(pipeline.OutputFramesFrom(available - feedFrames) + step.feedFrames >= left);
    const int silence = connected.bits == 8 ? 0x80 : 0;
    const uint32_t feedBytes = step.feedFrames * connected.blockAlign;
    std::memset(buffer.get() + feedBytes, silence, total - feedBytes);
  }

  // CheckedRead into a block of `room` bytes, which must hold what it may copy.
  bool CheckedReadInto(uint32_t asked, uint8_t* out, uint32_t room) {
    const uint32_t available = reader->Available();
    FUZZ_CHECK((asked < available ? asked : available) <= room);
    return CheckedRead(asked, out);
  }

  FuzzInput& in;
  Section& section;
  feed::SectionHeader* const header;
  std::optional<feed::FeedWriter> writer;
  std::optional<feed::FeedReader> reader;
  FeedState answer = FeedState::kNone;  // the reader's last Refresh
  uint64_t lost = 0;
  feed::SlotHold holds[kHolders];
  uint32_t nowMs = 0;
  // The device's run: its connection, pacer, conversion, the stream that follows,
  // its clock and the next buffer's start.
  FeedFormat connected{};
  std::optional<CapturePacer> pacer;
  ConvertPipeline pipeline;
  bool inStream = false;
  uint32_t streamId = 0;
  FeedFormat streamFormat{};
  REFERENCE_TIME now = 0;
  REFERENCE_TIME nextStart = 0;
  bool firstBuffer = true;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Section* const section = new Section;
  section->Reset();
  FuzzInput in(data, size);
  ReaderScript script(in, *section);
  script.Run();
  return 0;
}
