// device_producer: a producer process of the Wav Source Device for the capture
// tests. It pushes the capture pattern (capture_pattern.h) into a Wav Source
// Device Feed in real time by the performance counter, each block when its first
// frame is due, notes each push in the push table (push_table.h), and does to the
// feed what the test asks. Windows only; built in both presets.
//
//   device_producer.exe [--device N] [--seconds S] [--until NAME] [--block-ms N]
//       [--rate HZ] [--channels N] [--float] [--first-frame N] [--skew-ppm P]
//       [--change-after S --to-rate HZ [--to-channels N] [--to-float]]
//       [--cycle-ms N [--seed N]]
//       [--die-in-push-at S | --die-between-pushes-at S] [--no-table]
//       [--figures-at S,S,...]
//
//   --device N         feed device N (1 to 16, default 1): each feed it makes
//                      chooses it (IWavSourceDeviceNumber::SetDeviceNumber)
//                      before its first SetFormat
//   --seconds S        push for S seconds (default 5; with --until, at most S)
//   --until NAME       push until the named event NAME (Local\...) is set
//   --block-ms N       blocks of N ms (1 to 1000, default 10); a format change
//                      keeps their frames
//   --rate, --channels, --float
//                      the format: 1000 to 768000 Hz (default 48000), an even
//                      number of channels (default 2: a frame of more holds more
//                      pattern frames), 16-bit PCM or 32-bit float (each sample
//                      the 16-bit one / 32768, which the device converts back)
//   --first-frame N    the pattern's first index (default 1); a producer after
//                      another in one recording starts past the other's last
//   --skew-ppm P       its own clock runs P parts per million fast (negative:
//                      slow); each block goes when that clock says it is due
//   --change-after S --to-rate HZ [--to-channels N] [--to-float]
//                      SetFormat to that format S seconds in
//   --cycle-ms N [--seed N]
//                      every N ms or so (half to one and a half times), in an
//                      order the seed (default 1) draws: the stream ended
//                      (Push(NULL, 0)), SetFormat again (16-bit and float of the
//                      same rate and channels by turns), or the feed released
//                      and a new one made
//   --die-in-push-at S at S seconds, one push of 1 s of audio, which the feed
//                      paces, and from a second thread 300 ms into it
//                      TerminateProcess(GetCurrentProcess())
//   --die-between-pushes-at S
//                      at S seconds, the same while the first thread waits
//                      between two pushes
//   --no-table         no notes in the push table
//   --figures-at LIST  the process's private bytes, handles and threads
//                      (process_figures.h) at those seconds, measured by a thread
//                      of its own
//
// It prints "producer: ..." lines: its pid and device; each SetFormat and its answer;
// "pushing" after its first push; a format change; how it dies; and a summary of
// its pushes, their answers (S_OK while a device ran, S_FALSE while none did, and
// the S_FALSE answers after the first S_OK), the pattern frames, streams and
// feeds; then "producer: result ok" and exit 0. A failure prints "error: ..."
// and exits 1; dying, it exits 99.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "audio_format.h"
#include "capture_pattern.h"
#include "com_ptr.h"
#include "feed/feed_clock.h"
#include "hang_watch.h"
#include "platform.h"
#include "process_figures.h"
#include "push_table.h"
#include "tool_main.h"
#include "tool_options.h"
#include "wav_source_push.h"

namespace {

constexpr UINT kDiedCode = 99;
// How long into the long push the second thread lets it run before the end.
constexpr DWORD kInsidePushMs = 300;
// How long the first thread waits for the end the second brings.
constexpr DWORD kDeathBoundMs = 10000;
constexpr int64_t kSecond = 10000000;

const char kUsage[] =
    "usage: device_producer.exe [--device N] [--seconds S] [--until NAME] [--block-ms N]\n"
    "  [--rate HZ] [--channels N] [--float] [--first-frame N] [--skew-ppm P]\n"
    "  [--change-after S --to-rate HZ [--to-channels N] [--to-float]] [--cycle-ms N [--seed N]]\n"
    "  [--die-in-push-at S | --die-between-pushes-at S] [--no-table] [--figures-at S,S,...]\n";

struct Format {
  DWORD rate = 48000;
  WORD channels = 2;
  bool isFloat = false;

  AudioFormat Audio() const {
    return isFloat ? FloatFormat(rate, channels) : Pcm16Format(rate, channels);
  }
  // Pattern frames a frame of this format holds.
  uint32_t PatternPerFrame() const { return channels / 2u; }
  std::string Describe() const {
    char text[64];
    std::snprintf(text, sizeof text, "%lu Hz %s, %u channels", static_cast<unsigned long>(rate),
                  isFloat ? "32-bit float" : "16-bit PCM", channels);
    return text;
  }
};

struct Settings {
  uint32_t device = 1;
  double seconds = 5;
  std::string until;
  uint32_t blockMs = 10;
  Format format;
  uint32_t firstFrame = 1;
  double skewPpm = 0;
  double changeAfter = -1;
  Format changeTo;
  uint32_t cycleMs = 0;
  uint32_t seed = 1;
  double dieInPushAt = -1;
  double dieBetweenAt = -1;
  bool table = true;
  std::vector<double> figuresAt;
};

bool Parse(int argc, char** argv, Settings* s) {
  ToolOptions o(argc, argv);
  o.Number("device", 1, WAV_SOURCE_MAX_DEVICES, &s->device);
  o.Number("seconds", 0.1, 1e6, &s->seconds);
  o.Text("until", &s->until);
  o.Number("block-ms", 1, 1000, &s->blockMs);
  o.Number("rate", 1000, 768000, &s->format.rate);
  o.Number("channels", 2, 32, &s->format.channels);
  s->format.isFloat = o.Flag("float");
  o.Number("first-frame", 1, kPatternFrames - 1, &s->firstFrame);
  o.Number("skew-ppm", -100000, 100000, &s->skewPpm);
  s->changeTo = s->format;
  if (o.Number("change-after", 0, 1e6, &s->changeAfter)) {
    o.Number("to-rate", 1000, 768000, &s->changeTo.rate);
    o.Number("to-channels", 2, 32, &s->changeTo.channels);
    s->changeTo.isFloat = o.Flag("to-float");
  }
  o.Number("cycle-ms", 1, 60000, &s->cycleMs);
  o.Number("seed", 0, 4294967295.0, &s->seed);
  o.Number("die-in-push-at", 0, 1e6, &s->dieInPushAt);
  o.Number("die-between-pushes-at", 0, 1e6, &s->dieBetweenAt);
  s->table = !o.Flag("no-table");
  o.Numbers("figures-at", 0, 1e6, &s->figuresAt);
  if (!o.Done(kUsage)) return false;
  std::sort(s->figuresAt.begin(), s->figuresAt.end());
  if (s->format.channels % 2 != 0 || s->changeTo.channels % 2 != 0) {
    std::fprintf(stderr, "error: the pattern needs an even number of channels\n%s", kUsage);
    return false;
  }
  return true;
}

// The second thread: it ends the process once the first is where the test wants.
// It and its events last as long as the process, which ends with them.
class Killer {
 public:
  explicit Killer(bool insidePush) : insidePush_(insidePush) {
    thread_ = CreateThread(nullptr, 0, &Killer::Main, this, 0, nullptr);
  }
  bool Started() const { return thread_ != nullptr && there_ != nullptr && returned_ != nullptr; }
  // The first thread is there: about to push, or between pushes.
  void There(double seconds) {
    at_ = seconds;
    SetEvent(there_);
  }
  void PushReturned() { SetEvent(returned_); }
  // Waits, with a bound, for the end the second thread brings; it never returns
  // but when the thread failed to bring it.
  void AwaitEnd() {
    WaitForSingleObject(thread_, kDeathBoundMs);
    std::printf("error: the second thread did not end the process\n");
  }

 private:
  static DWORD WINAPI Main(void* self) {
    auto* killer = static_cast<Killer*>(self);
    WaitForSingleObject(killer->there_, INFINITE);
    if (killer->insidePush_ &&
        WaitForSingleObject(killer->returned_, kInsidePushMs) != WAIT_TIMEOUT) {
      std::printf("error: the long push returned within %lu ms\n", kInsidePushMs);
      std::fflush(stdout);
      TerminateProcess(GetCurrentProcess(), 1);
    }
    std::printf("producer: dying %s at %.2f s (counter %.1f ms)\n",
                killer->insidePush_ ? "inside a push of 1 s, 300 ms into it" : "between pushes",
                killer->at_, static_cast<double>(feed::CounterTime()) / 10000);
    std::fflush(stdout);
    TerminateProcess(GetCurrentProcess(), kDiedCode);
    return 0;
  }

  const bool insidePush_;
  HANDLE there_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE returned_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE thread_ = nullptr;
  double at_ = 0;
};

// Prints the process's figures at the given seconds from `start`, from a thread
// of its own: under Wine a measurement takes longer than the device's latency
// target, and the pushes keep their times meanwhile.
class FiguresThread {
 public:
  FiguresThread(const std::vector<double>& at, int64_t start) : at_(at), start_(start) {
    // Without its stop event the thread could not be ended: no figures then.
    if (!at_.empty() && stop_ != nullptr) {
      thread_ = CreateThread(nullptr, 0, &FiguresThread::Main, this, 0, nullptr);
    }
  }
  ~FiguresThread() {
    if (thread_ != nullptr) {
      SetEvent(stop_);
      WaitForSingleObject(thread_, INFINITE);
      CloseHandle(thread_);
    }
    if (stop_ != nullptr) CloseHandle(stop_);
  }
  FiguresThread(const FiguresThread&) = delete;
  FiguresThread& operator=(const FiguresThread&) = delete;

 private:
  static DWORD WINAPI Main(void* self) {
    auto* figures = static_cast<FiguresThread*>(self);
    for (const double at : figures->at_) {
      const int64_t due = figures->start_ + static_cast<int64_t>(at * kSecond);
      const int64_t now = feed::CounterTime();
      const DWORD ms = due > now ? static_cast<DWORD>((due - now + 9999) / 10000) : 0;
      if (WaitForSingleObject(figures->stop_, ms) == WAIT_OBJECT_0) break;
      std::printf("producer: figures at %.1f s: %s\n",
                  static_cast<double>(feed::CounterTime() - figures->start_) / kSecond,
                  DescribeFigures(MeasureProcess()).c_str());
      std::fflush(stdout);
    }
    return 0;
  }

  const std::vector<double> at_;
  const int64_t start_;
  HANDLE stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE thread_ = nullptr;
};

class Producer {
 public:
  explicit Producer(const Settings& settings)
      : s_(settings),
        format_(settings.format),
        next_(settings.firstFrame),
        rng_(settings.seed),
        blockFrames_(settings.format.rate * settings.blockMs / 1000 > 0
                         ? settings.format.rate * settings.blockMs / 1000
                         : 1) {}

  int Run();

 private:
  double Seconds() const { return static_cast<double>(feed::CounterTime() - start_) / kSecond; }
  // When a block `position` seconds into the stream is due by the producer's own
  // clock, in the performance counter's time.
  int64_t DueAt(double position) const {
    return start_ + static_cast<int64_t>(position * kSecond / (1 + s_.skewPpm * 1e-6));
  }
  // Waits until `when`; false once the stop event is set or the time is up.
  bool WaitUntil(int64_t when);
  bool MakeFeed();
  bool SetFormat();
  bool Cycle();
  // Pushes `frames` frames of the current format, their first due at `due`.
  bool PushFrames(uint32_t frames, int64_t due, Killer* killer);
  void Count(HRESULT hr);

  const Settings& s_;
  Format format_;
  uint32_t next_;      // the pattern's next index
  uint32_t last_ = 0;  // the last one pushed
  std::mt19937 rng_;
  const uint32_t blockFrames_;
  HangWatch watch_;
  PushTable table_;
  ComPtr<IWavSourcePush> feed_;
  HANDLE stop_ = nullptr;
  int64_t start_ = 0;
  double position_ = 0;  // seconds of stream pushed, by the producer's clock
  std::vector<BYTE> block_;
  long pushes_ = 0, ok_ = 0, none_ = 0, noneAfterOk_ = 0;
  uint64_t frames_ = 0;
  long streams_ = 0, feeds_ = 0, ends_ = 0, formatsSet_ = 0;
  bool ended_ = false;  // the stream was ended: the next push begins another
};

bool Producer::WaitUntil(int64_t when) {
  const int64_t end = start_ + static_cast<int64_t>(s_.seconds * kSecond);
  for (int64_t now = feed::CounterTime(); now < when; now = feed::CounterTime()) {
    if (now >= end) return false;
    const int64_t until = when < end ? when : end;
    const DWORD ms = static_cast<DWORD>((until - now + 9999) / 10000);
    if (stop_ != nullptr) {
      if (WaitForSingleObject(stop_, ms) == WAIT_OBJECT_0) return false;
    } else {
      Sleep(ms);
    }
  }
  return feed::CounterTime() < end &&
         (stop_ == nullptr || WaitForSingleObject(stop_, 0) != WAIT_OBJECT_0);
}

bool Producer::MakeFeed() {
  feed_.Reset();
  const HRESULT hr = CoCreateInstance(CLSID_WavSourceDeviceFeed, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IWavSourcePush, feed_.PutVoid());
  if (hr != S_OK) {
    std::printf("error: CoCreateInstance(CLSID_WavSourceDeviceFeed) gave %s\n",
                HexResult(hr).c_str());
    return false;
  }
  // Device 1 is every feed's own choice.
  if (s_.device != 1) {
    ComPtr<IWavSourceDeviceNumber> number;
    const HRESULT asked = feed_.As(&number, IID_IWavSourceDeviceNumber);
    const HRESULT chosen =
        asked == S_OK ? number->SetDeviceNumber(static_cast<LONG>(s_.device)) : asked;
    if (chosen != S_OK) {
      std::printf("error: choosing device %u gave %s\n", s_.device, HexResult(chosen).c_str());
      return false;
    }
  }
  ++feeds_;
  return SetFormat();
}

bool Producer::SetFormat() {
  const AudioFormat audio = format_.Audio();
  const AM_MEDIA_TYPE type = audio.MediaType();
  const HRESULT hr =
      watch_.Watch("producer: SetFormat", kCallBound, [&] { return feed_->SetFormat(&type); });
  if (hr != S_OK) {
    std::printf(
        "error: SetFormat(%s) gave %s%s\n", format_.Describe().c_str(), HexResult(hr).c_str(),
        hr == HRESULT_FROM_WIN32(ERROR_BUSY) ? ": another program is feeding the device" : "");
    return false;
  }
  ++streams_;
  ++formatsSet_;
  ended_ = false;
  return true;
}

void Producer::Count(HRESULT hr) {
  if (hr == S_OK) {
    ++ok_;
  } else {
    ++none_;
    if (ok_ > 0) ++noneAfterOk_;
  }
}

bool Producer::Cycle() {
  switch (std::uniform_int_distribution<int>(0, 2)(rng_)) {
    case 0: {
      const HRESULT hr = watch_.Watch("producer: Push(NULL, 0)", kCallBound,
                                      [&] { return feed_->Push(nullptr, 0); });
      if (hr != S_OK && hr != S_FALSE) {
        std::printf("error: Push(NULL, 0) gave %s\n", HexResult(hr).c_str());
        return false;
      }
      ++ends_;
      ended_ = true;
      return true;
    }
    case 1:
      // The device converts float into the 16-bit PCM of its rate and channels:
      // the same pattern either way.
      format_.isFloat = !format_.isFloat;
      return SetFormat();
    default:
      return MakeFeed();
  }
}

bool Producer::PushFrames(uint32_t frames, int64_t due, Killer* killer) {
  const uint32_t perFrame = format_.PatternPerFrame();
  const uint32_t patternFrames = frames * perFrame;
  const size_t sampleBytes = format_.isFloat ? 4 : 2;
  block_.resize(static_cast<size_t>(frames) * format_.channels * sampleBytes);
  uint8_t pcm[kPatternFrameBytes];
  uint32_t frame = next_;
  for (uint32_t i = 0; i < patternFrames; ++i, frame = NextPatternFrame(frame)) {
    WritePatternFrame(frame, pcm);
    for (int c = 0; c < 2; ++c) {
      const int16_t sample = static_cast<int16_t>(pcm[2 * c] | (pcm[2 * c + 1] << 8));
      BYTE* out = &block_[(2 * i + c) * sampleBytes];
      if (format_.isFloat) {
        const float value = static_cast<float>(sample) / 32768.0f;
        std::memcpy(out, &value, 4);
      } else {
        std::memcpy(out, &sample, 2);
      }
    }
  }
  if (s_.table) {
    table_.Note(next_, patternFrames, format_.rate * perFrame, due, feed::CounterTime());
  }
  if (killer != nullptr) killer->There(Seconds());
  const HRESULT hr = watch_.Watch("producer: Push", kCallBound, [&] {
    return feed_->Push(block_.data(), static_cast<LONG>(frames));
  });
  if (killer != nullptr) killer->PushReturned();
  if (hr != S_OK && hr != S_FALSE) {
    std::printf("error: Push of %u frames gave %s\n", frames, HexResult(hr).c_str());
    return false;
  }
  Count(hr);
  if (ended_) {
    ++streams_;
    ended_ = false;
  }
  if (pushes_++ == 0) {
    std::printf("producer: pushing, from pattern frame %u (counter %.1f ms)\n", next_,
                static_cast<double>(feed::CounterTime()) / 10000);
    std::fflush(stdout);
  }
  frames_ += patternFrames;
  last_ = patternFrames > 0 ? frame == 1 ? kPatternFrames - 1 : frame - 1 : last_;
  next_ = frame;
  position_ += static_cast<double>(frames) / format_.rate;
  return true;
}

int Producer::Run() {
  std::printf("producer: pid %lu, device %u, %s, blocks of %u frames\n", GetCurrentProcessId(),
              s_.device, format_.Describe().c_str(), blockFrames_);
  std::fflush(stdout);
  if (!s_.until.empty()) {
    const std::wstring name(s_.until.begin(), s_.until.end());
    stop_ = OpenEventW(SYNCHRONIZE, FALSE, name.c_str());
    if (stop_ == nullptr) {
      std::printf("error: no event named %s: %lu\n", s_.until.c_str(), GetLastError());
      return 1;
    }
  }
  if (s_.table && !table_.Open()) return 1;
  std::unique_ptr<Killer> killer;
  if (s_.dieInPushAt >= 0 || s_.dieBetweenAt >= 0) {
    killer = std::make_unique<Killer>(s_.dieInPushAt >= 0);
    if (!killer->Started()) {
      std::printf("error: the second thread did not start: %lu\n", GetLastError());
      return 1;
    }
  }
  start_ = feed::CounterTime();
  FiguresThread figures(s_.figuresAt, start_);
  if (!MakeFeed()) return 1;
  std::printf("producer: SetFormat S_OK\n");
  std::fflush(stdout);
  const int64_t cycleBase = s_.cycleMs * 10000;
  std::uniform_int_distribution<int64_t> cycleDraw(cycleBase / 2, cycleBase * 3 / 2);
  int64_t nextCycle = s_.cycleMs > 0 ? start_ + cycleDraw(rng_) : 0;
  bool changed = false;
  for (;;) {
    const int64_t due = DueAt(position_);
    if (!WaitUntil(due)) break;
    const double now = Seconds();
    if (s_.changeAfter >= 0 && !changed && now >= s_.changeAfter) {
      changed = true;
      format_ = s_.changeTo;
      if (!SetFormat()) return 1;
      std::printf("producer: format changed to %s at %.2f s, from pattern frame %u\n",
                  format_.Describe().c_str(), now, next_);
      std::fflush(stdout);
    }
    if (nextCycle != 0 && feed::CounterTime() >= nextCycle) {
      if (!Cycle()) return 1;
      nextCycle = feed::CounterTime() + cycleDraw(rng_);
    }
    if (s_.dieBetweenAt >= 0 && now >= s_.dieBetweenAt) {
      killer->There(now);
      killer->AwaitEnd();
      return 1;
    }
    const bool diesInside = s_.dieInPushAt >= 0 && now >= s_.dieInPushAt;
    if (!PushFrames(diesInside ? format_.rate : blockFrames_, due,
                    diesInside ? killer.get() : nullptr)) {
      return 1;
    }
    if (diesInside) {
      killer->AwaitEnd();
      return 1;
    }
  }
  const HRESULT ended =
      watch_.Watch("producer: Push(NULL, 0)", kCallBound, [&] { return feed_->Push(nullptr, 0); });
  if (ended != S_OK && ended != S_FALSE) {
    std::printf("error: the last Push(NULL, 0) gave %s\n", HexResult(ended).c_str());
    return 1;
  }
  watch_.Watch("producer: releasing the feed", kCallBound, [&] {
    feed_.Reset();
    return 0;
  });
  std::printf(
      "producer: summary: %ld pushes, %ld S_OK, %ld S_FALSE, %ld S_FALSE after the first S_OK; "
      "%llu pattern frames, %u..%u; %ld streams, %ld feeds, %ld ends of stream, %ld SetFormat; "
      "%.2f s\n",
      pushes_, ok_, none_, noneAfterOk_, static_cast<unsigned long long>(frames_), s_.firstFrame,
      last_, streams_, feeds_, ends_, formatsSet_, Seconds());
  std::printf("producer: result ok\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return ToolMain<Producer, Settings>(argc, argv, Parse); }
