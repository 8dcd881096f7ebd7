// section_scribbler: a hostile writer of the capture device's section, for the
// capture tests: anything in the session may map Local\WavSourceDeviceFeed and
// write anything, and the devices reading it must go on delivering silence or
// what a feed wrote. Windows only; built in both presets.
//
//   section_scribbler.exe [--device N] [--seconds S] [--phase-ms N] [--seed N]
//                         [--phases LIST]
//   section_scribbler.exe [--device N] --squat small|event [--seconds S]
//   section_scribbler.exe [--device N] --show
//
// Each form works on the section of device N (1 to 16, default 1: device k's
// section is Local\WavSourceDevice<k>Feed, feed/device_names.h).
//
// The first form opens the section by name (or makes it, if no one has) and,
// having zeroed its ring once, so that whatever a device reads from it is
// silence, goes through its phases in turn for S seconds (default 4), N ms each
// (default 250), each over an otherwise well-formed header: positions far past
// the ring and moving back; negative and huge sizes; formats of 0 or 65,535
// channels, of block alignment 0, of a zero rate, of a byte rate that lies, with
// no extension or 0 bits, each as a new stream; another magic; a stream record
// left half written; a well-formed stream of the zeroed ring; one in another
// rate; the reader slots overwritten; a loop that rewrites the write position,
// the stream's start and its format words as fast as it can while devices read
// them; a write position that laps the devices' copies while they make them; a
// well-formed stream that ends inside a frame; and a layout version from the
// future. --phases names some of them (1 to 13, in that order), to go through
// those alone. It ends wherever its last phase left the section,
// restoring nothing: its rounds always end with the last phase of the list.
// The seed (default 1) draws its numbers, so that a run can be made again.
//
// The second form takes the name first, for S seconds: a section of one page
// (smaller than the layout), or an event; it fails if the name is taken already.
// The third writes nothing: it prints the header's words and the reader slots.
//
// It prints "scribbler: ..." lines (its pid, each phase as it begins, "done")
// and exits 0; "error: ..." and exit 1 on a failure, 2 when --squat finds the
// name taken.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "child_process.h"
#include "feed/device_names.h"
#include "feed/feed_clock.h"
#include "feed/feed_layout.h"
#include "platform.h"
#include "tool_options.h"

namespace {

using feed::SectionHeader;

const char kUsage[] =
    "usage: section_scribbler.exe [--device N] [--seconds S] [--phase-ms N] [--seed N]\n"
    "                             [--phases LIST]\n"
    "       section_scribbler.exe [--device N] --squat small|event [--seconds S]\n"
    "       section_scribbler.exe [--device N] --show\n";

// A WAVEFORMATEX as the section's format words hold it.
struct Wave {
  uint16_t tag = 1;
  uint16_t channels = 2;
  uint32_t rate = 48000;
  uint32_t byteRate = 192000;
  uint16_t blockAlign = 4;
  uint16_t bits = 16;
  uint16_t extra = 0;
  uint16_t pad = 0;  // to a whole word: every byte copied is one of these
};

class Scribbler {
 public:
  Scribbler(void* section, uint32_t seed, uint32_t phaseMs)
      : h_(static_cast<SectionHeader*>(section)),
        ring_(feed::RingOf(section)),
        rng_(seed),
        phaseMs_(phaseMs) {}

  // Goes through the phases (1-based; all when empty) in turn for `seconds`, at
  // least once.
  void Run(double seconds, const std::vector<double>& only);

 private:
  using Phase = void (Scribbler::*)();
  void Store(uint32_t* word, uint32_t value) { feed::StoreRelaxed(word, value); }
  uint32_t Draw() { return static_cast<uint32_t>(rng_()); }
  // A header that holds, in a stream that follows the last.
  void WellFormed() {
    Store(&h_->magic, feed::kMagic);
    Store(&h_->version, feed::kLayoutVersion);
    Store(&h_->headerBytes, feed::kHeaderBytes);
    Store(&h_->ringBytes, feed::kRingBytes);
    Store(&h_->streamSeq, feed::LoadRelaxed(&h_->streamSeq) & ~1u);
  }
  // A new stream of `wave` at the write position, its record written as a feed does.
  void NewStream(const Wave& wave, uint32_t formatBytes = 18) {
    const uint32_t seq = feed::LoadRelaxed(&h_->streamSeq) | 1u;
    Store(&h_->streamSeq, seq);
    Store(&h_->streamId, feed::LoadRelaxed(&h_->streamId) + 1);
    Store(&h_->streamState, feed::kStreamLive);
    Store(&h_->streamStart, feed::LoadRelaxed(&h_->writePos));
    Store(&h_->formatBytes, formatBytes);
    uint8_t bytes[feed::kMaxFormatBytes] = {};
    std::memcpy(bytes, &wave, sizeof wave < sizeof bytes ? sizeof wave : sizeof bytes);
    for (uint32_t i = 0; i < feed::kFormatWords; ++i) {
      uint32_t word;
      std::memcpy(&word, bytes + 4 * i, 4);
      Store(&h_->format[i], word);
    }
    Store(&h_->streamSeq, seq + 1);
  }
  // Moves the write position on as a feed of `byteRate` would over `parts`-th of
  // the phase, waking every few milliseconds.
  void Advance(uint32_t byteRate, uint32_t parts = 1) {
    const int64_t end = feed::CounterTime() + phaseMs_ * 10000 / parts;
    for (int64_t last = feed::CounterTime(), now = last; now < end; now = feed::CounterTime()) {
      Sleep(2);
      const uint32_t bytes =
          static_cast<uint32_t>((feed::CounterTime() - last) * byteRate / 10000000);
      Store(&h_->writePos, feed::LoadRelaxed(&h_->writePos) + bytes);
      last += static_cast<int64_t>(bytes) * 10000000 / (byteRate == 0 ? 1 : byteRate);
    }
  }
  void Hold() { Sleep(phaseMs_ / 2); }

  void PositionsPastTheRing();
  void PositionsMovingBack();
  void HugeSizes();
  void BadFormats();
  void FutureVersion();
  void OtherMagic();
  void HalfWrittenRecord();
  void SilentStream();
  void OtherRate();
  void Slots();
  void Racing();
  void LapCopies();
  void EndInsideAFrame();

  SectionHeader* const h_;
  uint8_t* const ring_;
  std::mt19937 rng_;
  const uint32_t phaseMs_;
};

void Scribbler::PositionsPastTheRing() {
  WellFormed();
  NewStream(Wave{});
  Store(&h_->writePos, feed::LoadRelaxed(&h_->writePos) + 0x80000000u + (Draw() & 0xFFFF));
  Store(&h_->streamStart, feed::LoadRelaxed(&h_->writePos) + feed::kRingBytes * 3 + 1);
  Advance(192000);
}

void Scribbler::PositionsMovingBack() {
  WellFormed();
  NewStream(Wave{});
  const int64_t end = feed::CounterTime() + phaseMs_ * 10000;
  while (feed::CounterTime() < end) {
    // Back by up to a ring, or forward by an odd count: never whole frames.
    const uint32_t pos = feed::LoadRelaxed(&h_->writePos);
    Store(&h_->writePos,
          (Draw() & 1) != 0 ? pos - (Draw() % feed::kRingBytes) : pos + 2 * (Draw() % 4096) + 1);
    Sleep(3);
  }
}

void Scribbler::HugeSizes() {
  const uint32_t sizes[] = {0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFFu, 0, 41, 17};
  for (uint32_t size : sizes) {
    WellFormed();
    NewStream(Wave{}, size);
    Advance(192000, 8);
  }
  WellFormed();
  Store(&h_->headerBytes, 0xFFFFFFFFu);
  Advance(192000, 8);
  WellFormed();
  Store(&h_->ringBytes, 0x80000000u);
  Advance(192000, 8);
}

void Scribbler::BadFormats() {
  Wave formats[7];
  formats[0].channels = 0;
  formats[1].channels = 65535;
  formats[1].blockAlign = static_cast<uint16_t>(65535 * 2);
  formats[2].blockAlign = 0;
  formats[3].rate = 0;
  formats[3].byteRate = 0;
  formats[4].byteRate = 0xFFFFFFF0u;  // a byte rate that is not rate x block
  formats[5].tag = 0xFFFE;            // extensible, with no extension
  formats[5].extra = 22;
  formats[6].bits = 0;
  for (const Wave& wave : formats) {
    WellFormed();
    NewStream(wave);
    Advance(192000, 7);
  }
}

void Scribbler::FutureVersion() {
  WellFormed();
  NewStream(Wave{});
  Store(&h_->version, feed::kLayoutVersion + 1);
  Advance(192000);
}

void Scribbler::OtherMagic() {
  WellFormed();
  Store(&h_->magic, 0x58585858u);
  Advance(192000);
}

void Scribbler::HalfWrittenRecord() {
  WellFormed();
  NewStream(Wave{});
  Store(&h_->streamSeq, feed::LoadRelaxed(&h_->streamSeq) | 1u);
  Store(&h_->streamId, feed::LoadRelaxed(&h_->streamId) + 1);
  Advance(192000);
}

void Scribbler::SilentStream() {
  WellFormed();
  NewStream(Wave{});
  Advance(192000);
}

void Scribbler::OtherRate() {
  WellFormed();
  Wave wave;
  wave.rate = 44100;
  wave.byteRate = 44100 * 4;
  NewStream(wave);
  Advance(wave.byteRate);
}

void Scribbler::Slots() {
  WellFormed();
  for (feed::ReaderSlot& slot : h_->slots) {
    Store(&slot.state, 7);
    Store(&slot.claim, feed::LoadRelaxed(&slot.claim) + 1);
    Store(&slot.heartbeatMs, Draw());
  }
  Hold();
  // Every slot running and alive by its heartbeat, none of them a device's.
  for (feed::ReaderSlot& slot : h_->slots) {
    Store(&slot.state, feed::kSlotRunning);
    Store(&slot.claim, feed::LoadRelaxed(&slot.claim) + 1);
    Store(&slot.heartbeatMs, feed::CounterMs());
  }
  Hold();
}

void Scribbler::Racing() {
  Wave valid[3];
  valid[1].tag = 3;  // float of the same rate and channels
  valid[1].bits = 32;
  valid[1].blockAlign = 8;
  valid[1].byteRate = 384000;
  valid[2].channels = 1;
  valid[2].blockAlign = 2;
  valid[2].byteRate = 96000;
  WellFormed();
  const int64_t end = feed::CounterTime() + phaseMs_ * 10000;
  for (uint32_t n = 0; feed::CounterTime() < end; ++n) {
    Store(&h_->writePos, Draw());
    Store(&h_->streamStart,
          (n & 1) != 0 ? Draw() : feed::LoadRelaxed(&h_->writePos) - (Draw() & 0xFFFF));
    Store(&h_->streamId, feed::LoadRelaxed(&h_->streamId) + (n % 3 == 0 ? 1 : 0));
    Store(&h_->streamSeq, feed::LoadRelaxed(&h_->streamSeq) + 1);
    const Wave& wave = valid[n % 3];
    uint32_t words[4];
    std::memcpy(words, &wave, sizeof words);
    for (uint32_t i = 0; i < 4; ++i) Store(&h_->format[i], (n & 4) != 0 ? words[i] : Draw());
    Store(&h_->formatBytes, (n & 8) != 0 ? 18 : Draw() % 64);
  }
}

void Scribbler::LapCopies() {
  WellFormed();
  NewStream(Wave{});
  // The position moves on as a feed's does, 10 ms at a time, while it flips as
  // fast as it can to half the counter away and back: a device that saw audio to
  // read finds, once it has copied it, that the feed may have overwritten it.
  uint32_t pos = feed::LoadRelaxed(&h_->writePos);
  int64_t next = feed::CounterTime();
  const int64_t end = next + phaseMs_ * 10000;
  for (int64_t now = next; now < end; now = feed::CounterTime()) {
    if (now >= next) {
      pos += 1920;
      next += 100000;
    }
    for (int i = 0; i < 1000; ++i) {
      Store(&h_->writePos, pos);
      Store(&h_->writePos, pos + 0x80000000u);
    }
  }
  Store(&h_->writePos, pos);
}

void Scribbler::EndInsideAFrame() {
  WellFormed();
  NewStream(Wave{});
  // Whole frames as a feed writes them, 10 ms at a time, then half of one.
  const int64_t end = feed::CounterTime() + phaseMs_ * 10000;
  while (feed::CounterTime() < end) {
    Store(&h_->writePos, feed::LoadRelaxed(&h_->writePos) + 1920);
    Sleep(10);
  }
  Store(&h_->writePos, feed::LoadRelaxed(&h_->writePos) + 2);
}

void Scribbler::Run(double seconds, const std::vector<double>& only) {
  // Whatever a device reads from the ring from now on is silence.
  std::memset(ring_, 0, feed::kRingBytes);
  const struct {
    const char* name;
    Phase phase;
  } phases[] = {
      {"positions far past the ring", &Scribbler::PositionsPastTheRing},
      {"a write position moving back and by odd counts", &Scribbler::PositionsMovingBack},
      {"negative and huge sizes", &Scribbler::HugeSizes},
      {"formats of 0 and 65,535 channels, block alignment 0, rate 0, a lying byte rate, no "
       "extension, 0 bits",
       &Scribbler::BadFormats},
      {"another magic", &Scribbler::OtherMagic},
      {"a stream record left half written", &Scribbler::HalfWrittenRecord},
      {"a well-formed stream of the zeroed ring", &Scribbler::SilentStream},
      {"a stream in another rate", &Scribbler::OtherRate},
      {"the reader slots overwritten", &Scribbler::Slots},
      {"the words rewritten while devices read them", &Scribbler::Racing},
      {"a write position that laps copies under way", &Scribbler::LapCopies},
      {"a well-formed stream that ends inside a frame", &Scribbler::EndInsideAFrame},
      // Last: a run of them all leaves the section in no stream at all.
      {"a layout version from the future", &Scribbler::FutureVersion},
  };
  std::vector<size_t> order;
  for (size_t i = 0; i < sizeof phases / sizeof phases[0]; ++i) {
    if (only.empty() ||
        std::find(only.begin(), only.end(), static_cast<double>(i + 1)) != only.end()) {
      order.push_back(i);
    }
  }
  const int64_t end = feed::CounterTime() + static_cast<int64_t>(seconds * 10000000);
  long rounds = 0;
  for (size_t n = 0; n % order.size() != 0 || feed::CounterTime() < end; ++n) {
    if (n % order.size() == 0) ++rounds;
    const size_t i = order[n % order.size()];
    std::printf("scribbler: phase %zu: %s\n", i + 1, phases[i].name);
    std::fflush(stdout);
    (this->*phases[i].phase)();
  }
  std::printf("scribbler: done, %ld rounds of the phases; nothing restored\n", rounds);
}

int Squat(const WCHAR* name, const std::string& how, double seconds) {
  HANDLE taken = how == "event" ? CreateEventW(nullptr, TRUE, FALSE, name)
                                : CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE,
                                                     0, 4096, name);
  if (taken == nullptr) {
    std::printf("error: the name could not be taken: %lu\n", GetLastError());
    return 1;
  }
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    std::printf("error: the name is taken already\n");
    CloseHandle(taken);
    return 2;
  }
  std::printf("scribbler: holding the section's name as %s for %.1f s\n",
              how == "event" ? "an event" : "a section of 4096 bytes", seconds);
  std::fflush(stdout);
  // The name is the stimulus: held for the time asked, then let go.
  Sleep(static_cast<DWORD>(seconds * 1000));
  CloseHandle(taken);
  std::printf("scribbler: done\n");
  return 0;
}

void Show(const SectionHeader* h) {
  const auto word = [](const uint32_t& w) { return feed::LoadRelaxed(&w); };
  std::printf(
      "scribbler: magic %08x, version %u, header %u, ring %u; stream seq %u, id %u, state %u, "
      "start %u, format bytes %u; write position %u\n",
      word(h->magic), word(h->version), word(h->headerBytes), word(h->ringBytes),
      word(h->streamSeq), word(h->streamId), word(h->streamState), word(h->streamStart),
      word(h->formatBytes), word(h->writePos));
  std::printf("scribbler: format words");
  for (const uint32_t& w : h->format) std::printf(" %08x", word(w));
  std::printf("\n");
  const uint32_t now = feed::CounterMs();
  for (uint32_t i = 0; i < feed::kReaderSlots; ++i) {
    const feed::ReaderSlot& slot = h->slots[i];
    if (word(slot.state) == feed::kSlotFree && word(slot.claim) == 0) continue;
    std::printf("scribbler: slot %u: state %u, claim %u, heartbeat %d ms ago\n", i,
                word(slot.state), word(slot.claim), static_cast<int>(now - word(slot.heartbeatMs)));
  }
}

}  // namespace

int main(int argc, char** argv) {
  ReportCrashesAsExitCodes();
  ToolOptions o(argc, argv);
  double seconds = 4;
  uint32_t phaseMs = 250;
  uint32_t seed = 1;
  uint32_t number = 1;
  std::string squat;
  const bool show = o.Flag("show");
  std::vector<double> only;
  o.Numbers("phases", 1, 13, &only);
  o.Number("seconds", 0.1, 1e6, &seconds);
  o.Number("phase-ms", 10, 60000, &phaseMs);
  o.Number("seed", 0, 4294967295.0, &seed);
  o.Text("squat", &squat);
  o.Number("device", 1, feed::kMaxDevices, &number);
  if (!o.Done(kUsage)) return 1;
  feed::DeviceNames device{};
  feed::DescribeDevice(number, &device);
  std::printf("scribbler: pid %lu, device %u\n", GetCurrentProcessId(), number);
  std::fflush(stdout);
  if (!squat.empty()) {
    if (squat != "small" && squat != "event") {
      std::fprintf(stderr, "error: --squat is small or event\n%s", kUsage);
      return 1;
    }
    return Squat(device.sectionName, squat, seconds);
  }
  HANDLE mapping = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, device.sectionName);
  if (mapping == nullptr && show) {
    std::printf("error: no section to show: %lu\n", GetLastError());
    return 1;
  }
  if (mapping == nullptr) {
    mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                 feed::kSectionBytes, device.sectionName);
  }
  void* view = mapping != nullptr
                   ? MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, feed::kSectionBytes)
                   : nullptr;
  if (view == nullptr) {
    std::printf("error: the section could not be opened and mapped: %lu\n", GetLastError());
    return 1;
  }
  if (show) {
    Show(static_cast<const SectionHeader*>(view));
  } else {
    Scribbler(view, seed, phaseMs).Run(seconds, only);
  }
  UnmapViewOfFile(view);
  CloseHandle(mapping);
  return 0;
}
