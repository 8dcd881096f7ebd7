// device_recorder: a capture program of the Wav Source Device for the capture
// tests, built as capture programs are: the system device enumerator finds "Wav
// Source Device" (or "Wav Source Device N") by its friendly name, the capture
// graph builder's RenderStream connects it into a
// Sample Grabber, whose callback checks every sample (capture_check.h), and the
// Null Renderer (or the DirectSound renderer), and IMediaControl drives the graph.
// Windows only; built in both presets.
//
//   device_recorder.exe [--device N] [--seconds S] [--until NAME] [--buffer-ms N]
//       [--renderer null|dsound] [--hold-at K --hold-ms N] [--stop-in-hold]
//       [--cycle-seconds S [--cycle-from S] [--seed N]] [--reconnect] [--die-at S]
//       [--figures-at S,S,...] [--hostile] [--format RATE,BITS,CHANNELS[,float]]
//       [--wav OUT.wav]
//
//   --device N         record device N (1 to 16, default 1), found by its friendly
//                      name; the device bound must say it is device N
//                      (IWavSourceDeviceNumber::GetDeviceNumber)
//   --seconds S        record for S seconds (default 5; with --until, at most S)
//   --until NAME       record until the named event NAME (Local\...) is set
//   --buffer-ms N      buffers of N ms through IAMBufferNegotiation (default: the
//                      device's own, 10 ms)
//   --renderer         the Null Renderer (default) or the DirectSound renderer
//   --hold-at K --hold-ms N
//                      the callback keeps the device's thread N ms in sample K of
//                      each run, as a slow filter downstream would
//   --stop-in-hold     at the end, the callback holds a sample again, and the
//                      graph is stopped 100 ms into it, downstream letting go as a
//                      stopped filter does: the Stop is timed
//   --cycle-seconds S [--cycle-from S] [--seed N]
//                      for S seconds (from S seconds in, default 0), Stop,
//                      Pause and Run in an order the seed (default 1) draws, 30
//                      to 400 ms apart, then Run again
//   --reconnect        when the device finds the feed in a format other than the
//                      connection's, stop, connect again in the one it offers
//                      first, and run
//   --die-at S         at S seconds, TerminateProcess(GetCurrentProcess())
//   --figures-at LIST  at those seconds: the process's private bytes, handles and
//                      threads (process_figures.h), the Push->Receive latency
//                      since the figures before, and the device's counts of
//                      dropped and inserted frames
//   --hostile          another writer of the section may make the feed's frames
//                      zeros or put them in another format: the device's counts
//                      of its frames are checked only with its silence, and
//                      mismatched frames are no fault
//   --format RATE,BITS,CHANNELS[,float]
//                      the format chosen as FFmpeg chooses one: the caps entries
//                      of IAMStreamConfig in turn, the first whose ranges hold the
//                      rate, bits and channels (and whose sample type is integer
//                      PCM, or IEEE float with ",float") taking them into its own
//                      type for SetFormat; the connection must be in it (default:
//                      the first offer of 16-bit PCM of an even channel count)
//   --wav OUT.wav      every sample's bytes kept, not checked against the pattern
//                      (audio the device converted, for capture_check tones), and
//                      written at the end as a RIFF/WAVE file of the connection's
//                      format block (the first connection's); the device's counts
//                      are then checked with its silence, as with --hostile
//
// It prints "recorder: ..." lines: its pid and the capture devices; the device's
// number; the caps entry chosen with --format; the connection; "running" once the
// graph runs, "audio" at the first pattern frame and "silence" at the first
// silent buffer after it; at the end, for each
// connection its runs, its totals, the device's counts over it and its pattern's
// segments (with how long after the push each one's silence came when the push
// table knows), the device's conversion counts (IWavSourceDeviceStatus2:
// "recorder: conversion: KIND, N format changes, N frames converted, N samples
// clipped, latency MS ms"), the Push->Receive latency, the Stop times, and
// "recorder: verdict ok" (exit 0) or "recorder: verdict FAIL
// <why>" (exit 1): ok when every sample was silence or the pattern in order with
// exact contiguous times, the device's counts agree, and the module unloads once
// everything is released. It exits 99 when told to die, 3 on a hang (with every
// thread's stack).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "capture_check.h"
#include "capture_graph.h"
#include "com_ptr.h"
#include "feed/feed_clock.h"
#include "graph_objects.h"
#include "hang_watch.h"
#include "module_unload.h"
#include "platform.h"
#include "process_figures.h"
#include "push_table.h"
#include "tool_main.h"
#include "tool_options.h"
#include "wav_source_push.h"
#include "wave_file.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr UINT kDiedCode = 99;
constexpr LONG kStateBoundMs = 5000;
// How far into the last hold the graph is stopped, and how long that hold lasts
// unless the stop ends it.
constexpr DWORD kIntoHoldMs = 100;
constexpr milliseconds kLastHold{5000};
constexpr int64_t kUnitsPerMs = 10000;

const char kUsage[] =
    "usage: device_recorder.exe [--device N] [--seconds S] [--until NAME] [--buffer-ms N]\n"
    "  [--renderer null|dsound] [--hold-at K --hold-ms N] [--stop-in-hold]\n"
    "  [--cycle-seconds S [--cycle-from S] [--seed N]] [--reconnect] [--die-at S]\n"
    "  [--figures-at S,S,...]\n"
    "  [--hostile] [--format RATE,BITS,CHANNELS[,float]] [--wav OUT.wav]\n";

// A format a capture program asks for: what FFmpeg's options ask, and the sample
// type, which it cannot.
struct WantedFormat {
  DWORD rate = 0;  // 0: none asked for
  WORD bits = 0;
  WORD channels = 0;
  bool isFloat = false;
};

// "RATE,BITS,CHANNELS[,float]".
bool ParseWanted(const std::string& text, WantedFormat* wanted) {
  unsigned long rate = 0, bits = 0, channels = 0;
  char kind[8] = "";
  const int got = std::sscanf(text.c_str(), "%lu,%lu,%lu,%7s", &rate, &bits, &channels, kind);
  if (got < 3 || (got == 4 && std::strcmp(kind, "float") != 0) || rate == 0 || rate > 1000000 ||
      bits == 0 || bits > 64 || channels == 0 || channels > 64) {
    return false;
  }
  wanted->rate = static_cast<DWORD>(rate);
  wanted->bits = static_cast<WORD>(bits);
  wanted->channels = static_cast<WORD>(channels);
  wanted->isFloat = got == 4;
  return true;
}

struct Settings {
  uint32_t device = 1;
  double seconds = 5;
  std::string until;
  uint32_t bufferMs = 0;
  bool dsound = false;
  long holdAt = -1;
  uint32_t holdMs = 0;
  bool stopInHold = false;
  double cycleSeconds = 0;
  double cycleFrom = 0;
  uint32_t seed = 1;
  bool reconnect = false;
  double dieAt = -1;
  std::vector<double> figuresAt;
  bool hostile = false;
  WantedFormat wanted;
  std::string wav;
};

bool Parse(int argc, char** argv, Settings* s) {
  ToolOptions o(argc, argv);
  o.Number("device", 1, WAV_SOURCE_MAX_DEVICES, &s->device);
  o.Number("seconds", 0.1, 1e6, &s->seconds);
  o.Text("until", &s->until);
  o.Number("buffer-ms", 1, 1000, &s->bufferMs);
  std::string renderer = "null";
  o.Text("renderer", &renderer);
  s->dsound = renderer == "dsound";
  if (o.Number("hold-at", 0, 1e9, &s->holdAt)) o.Number("hold-ms", 1, 60000, &s->holdMs);
  s->stopInHold = o.Flag("stop-in-hold");
  o.Number("cycle-seconds", 0, 1e6, &s->cycleSeconds);
  o.Number("cycle-from", 0, 1e6, &s->cycleFrom);
  o.Number("seed", 0, 4294967295.0, &s->seed);
  s->reconnect = o.Flag("reconnect");
  o.Number("die-at", 0, 1e6, &s->dieAt);
  o.Numbers("figures-at", 0, 1e6, &s->figuresAt);
  s->hostile = o.Flag("hostile");
  std::string wanted;
  const bool formatGiven = o.Text("format", &wanted);
  o.Text("wav", &s->wav);
  if (!o.Done(kUsage)) return false;
  if (formatGiven && !ParseWanted(wanted, &s->wanted)) {
    std::fprintf(stderr, "error: --format takes RATE,BITS,CHANNELS[,float]\n%s", kUsage);
    return false;
  }
  if (renderer != "null" && renderer != "dsound") {
    std::fprintf(stderr, "error: --renderer is null or dsound\n%s", kUsage);
    return false;
  }
  std::sort(s->figuresAt.begin(), s->figuresAt.end());
  return true;
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Push->Receive latencies in 0.1 ms steps up to 2 s, for its quantiles.
class Latencies {
 public:
  void Add(int64_t units) {
    const int64_t step = units < 0 ? 0 : units / 1000;
    ++counts_[step < static_cast<int64_t>(kSteps) ? static_cast<size_t>(step) : kSteps];
    ++total_;
  }
  long Total() const { return total_; }
  // The latency below which a fraction q of them lie, in ms (past the range: -1).
  double Quantile(double q) const {
    const double want = q * static_cast<double>(total_);
    long seen = 0;
    for (size_t i = 0; i < kSteps; ++i) {
      seen += counts_[i];
      if (seen >= want && seen > 0) return (static_cast<double>(i) + 1) / 10;
    }
    return -1;
  }

 private:
  static constexpr size_t kSteps = 20000;
  std::vector<long> counts_ = std::vector<long>(kSteps + 1);
  long total_ = 0;
};

// One connection of the device: its format and buffers, its graph and its check,
// and the device's counts when it began and ended.
struct Connection {
  WAVEFORMATEX wave{};
  std::vector<BYTE> format;  // the connection's format block
  bool isFloat = false;
  uint32_t bufferFrames = 0;
  std::unique_ptr<CaptureCheck> check;
  CaptureGraph graph;
  WavSourceDeviceCounts before{};
  WavSourceDeviceCounts after{};
  long stops = 0;
  std::string Describe() const {
    char text[96];
    std::snprintf(text, sizeof text, "%lu Hz %u-bit %s, %u channels",
                  static_cast<unsigned long>(wave.nSamplesPerSec), wave.wBitsPerSample,
                  isFloat ? "float" : "PCM", wave.nChannels);
    return text;
  }
};

class Recorder {
 public:
  explicit Recorder(const Settings& settings) : s_(settings), rng_(settings.seed) {}
  ~Recorder() {
    if (mismatched_ != nullptr) CloseHandle(mismatched_);
  }
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;
  int Run();

 private:
  enum class State { kStopped, kPaused, kRunning };

  double Seconds() const { return Ms(Clock::now() - began_) / 1000; }
  // A graph call, watched: a hang names it and prints every thread's stack.
  template <typename F>
  HRESULT Call(const char* what, F call) {
    return watch_.Watch(what, kCallBound, call);
  }
  // Notes the first failure; false.
  bool Fail(const std::string& why) {
    if (failure_.empty()) failure_ = why;
    std::printf("error: %s\n", why.c_str());
    std::fflush(stdout);
    return false;
  }
  // Finds the device by its name and checks the number it says; false on failure.
  bool FindDevice();
  bool Connect();
  bool ChooseFormat(Connection* c);
  template <typename Offer>
  int WalkCaps(Connection* c, Offer offer, HRESULT* refused);
  bool ChooseWanted(Connection* c);
  bool ReadFormat(Connection* c);
  void ReportConversion();
  bool WriteWav();
  bool ChangeState(State next);
  bool StopTimed(bool inHold);
  void ReadCounts(WavSourceDeviceCounts* counts);
  // On the device's thread, each sample.
  void Observe(int64_t arrived, uint32_t lastPattern);
  void Figures();
  void Report(size_t index, Connection* c);

  const Settings& s_;
  std::mt19937 rng_;
  HangWatch watch_;
  PushTable table_;
  bool hasTable_ = false;
  ComPtr<IBaseFilter> device_;
  ComPtr<IWavSourceDeviceStatus> status_;
  std::vector<std::unique_ptr<Connection>> connections_;
  State state_ = State::kStopped;
  Clock::time_point began_ = Clock::now();
  HANDLE mismatched_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  // The device's count of mismatched frames when the connection began, and
  // whether the callback has said since that it grew.
  ULONGLONG mismatchedBefore_ = 0;
  bool mismatchSignalled_ = false;
  bool heardAudio_ = false;
  bool heardSilence_ = false;
  Latencies latencies_;
  // Those since the last figures, which print them; the streaming thread adds to
  // them meanwhile.
  std::mutex windowLock_;
  Latencies window_;
  double windowFrom_ = 0;
  double longestStopMs_ = 0;
  double holdStopMs_ = -1;
  long stops_ = 0;
  std::string failure_;
};

bool Recorder::FindDevice() {
  const std::wstring wide = CaptureDeviceName(s_.device);
  const std::string name(wide.begin(), wide.end());
  FoundDevices found;
  Call("recorder: finding the device", [&] {
    found = FindCaptureDevice(wide.c_str());
    return S_OK;
  });
  std::printf("recorder: audio capture devices: %s\n", found.names.c_str());
  if (found.found != 1 || !found.device) {
    return Fail("\"" + name + "\" is not among the audio capture devices once");
  }
  device_ = found.device;
  found.device.Reset();
  ComPtr<IWavSourceDeviceNumber> number;
  LONG said = 0;
  if (device_.As(&number, IID_IWavSourceDeviceNumber) != S_OK ||
      number->GetDeviceNumber(&said) != S_OK) {
    return Fail("\"" + name + "\" answers no IWavSourceDeviceNumber::GetDeviceNumber");
  }
  if (said != static_cast<LONG>(s_.device)) {
    return Fail("\"" + name + "\" says it is device " + std::to_string(said));
  }
  std::printf("recorder: device %ld, \"%s\"\n", static_cast<long>(said), name.c_str());
  std::fflush(stdout);
  if (device_.As(&status_, IID_IWavSourceDeviceStatus) != S_OK) {
    return Fail("no IWavSourceDeviceStatus");
  }
  return true;
}

void Recorder::ReadCounts(WavSourceDeviceCounts* counts) {
  if (status_->GetCounts(counts) != S_OK) Fail("IWavSourceDeviceStatus::GetCounts failed");
}

void Recorder::Observe(int64_t arrived, uint32_t lastPattern) {
  if (lastPattern != 0 && !heardAudio_) {
    heardAudio_ = true;
    std::printf("recorder: audio, at pattern frame %u\n", lastPattern);
    std::fflush(stdout);
  }
  if (lastPattern == 0 && heardAudio_ && !heardSilence_) {
    heardSilence_ = true;
    std::printf("recorder: silence, after the audio\n");
    std::fflush(stdout);
  }
  PushTable::Facts facts;
  if (lastPattern != 0 && hasTable_ && table_.Find(lastPattern, &facts) && facts.called != 0) {
    std::lock_guard<std::mutex> guard(windowLock_);
    latencies_.Add(arrived - facts.called);
    window_.Add(arrived - facts.called);
  }
  if (s_.reconnect && !mismatchSignalled_) {
    WavSourceDeviceCounts counts{};
    if (status_->GetCounts(&counts) == S_OK && counts.framesMismatched > mismatchedBefore_) {
      mismatchSignalled_ = true;
      SetEvent(mismatched_);
    }
  }
}

// The caps entries in order, as capture programs walk them: `offer` sees each
// entry's type (which it may change) and ranges and says whether to give it to
// SetFormat; the first that SetFormat takes wins. Answers its index, -1 when none
// was taken (*refused: the last answer of a SetFormat that was called), -2 after
// a failure, said.
template <typename Offer>
int Recorder::WalkCaps(Connection* c, Offer offer, HRESULT* refused) {
  IAMStreamConfig* config = c->graph.config.Get();
  int count = 0;
  int size = 0;
  if (config->GetNumberOfCapabilities(&count, &size) != S_OK ||
      size != static_cast<int>(sizeof(AUDIO_STREAM_CONFIG_CAPS))) {
    Fail("IAMStreamConfig::GetNumberOfCapabilities failed");
    return -2;
  }
  for (int i = 0; i < count; ++i) {
    AM_MEDIA_TYPE* type = nullptr;
    AUDIO_STREAM_CONFIG_CAPS caps{};
    if (config->GetStreamCaps(i, &type, reinterpret_cast<BYTE*>(&caps)) != S_OK) {
      Fail("IAMStreamConfig::GetStreamCaps failed");
      return -2;
    }
    auto* wave = reinterpret_cast<WAVEFORMATEX*>(type->pbFormat);
    const bool whole = IsEqualGUID(type->formattype, FORMAT_WaveFormatEx) && wave != nullptr &&
                       type->cbFormat >= sizeof(WAVEFORMATEX);
    HRESULT set = S_FALSE;
    if (whole && offer(type, wave, caps)) {
      set = config->SetFormat(type);
      *refused = set;
    }
    FreeMediaType(type);
    if (set == S_OK) return i;
  }
  return -1;
}

// As FFmpeg chooses: each entry whose ranges hold what is wanted gets it written
// into its own type, and SetFormat takes that type or not. The entry's sample type
// must be the one wanted (FFmpeg knows only integers).
bool Recorder::ChooseWanted(Connection* c) {
  const WantedFormat& w = s_.wanted;
  HRESULT refused = S_FALSE;
  const int entry = WalkCaps(
      c,
      [&](const AM_MEDIA_TYPE* type, WAVEFORMATEX* wave, const AUDIO_STREAM_CONFIG_CAPS& caps) {
        const bool holds =
            IsEqualGUID(type->subtype, MEDIASUBTYPE_IEEE_FLOAT) == w.isFloat &&
            w.rate >= caps.MinimumSampleFrequency && w.rate <= caps.MaximumSampleFrequency &&
            w.bits >= caps.MinimumBitsPerSample && w.bits <= caps.MaximumBitsPerSample &&
            w.channels >= caps.MinimumChannels && w.channels <= caps.MaximumChannels;
        if (holds) {
          wave->nSamplesPerSec = w.rate;
          wave->wBitsPerSample = w.bits;
          wave->nChannels = w.channels;
        }
        return holds;
      },
      &refused);
  if (entry == -2) return false;
  if (entry < 0) {
    return Fail("no caps entry took " + std::to_string(w.rate) + " Hz, " + std::to_string(w.bits) +
                " bits, " + std::to_string(w.channels) + " channels" +
                (w.isFloat ? ", float" : "") + " (the last SetFormat gave " + HexResult(refused) +
                ")");
  }
  std::printf("recorder: caps entry %d took the format\n", entry);
  std::fflush(stdout);
  return ReadFormat(c);
}

// The format the pin streams (once SetFormat chose it, or connected: its
// connection's), which must be the format wanted if one was.
bool Recorder::ReadFormat(Connection* c) {
  AM_MEDIA_TYPE* type = nullptr;
  if (c->graph.config->GetFormat(&type) != S_OK || type == nullptr) {
    return Fail("IAMStreamConfig::GetFormat failed");
  }
  const bool whole = type->pbFormat != nullptr && type->cbFormat >= sizeof(WAVEFORMATEX);
  if (whole) {
    c->format.assign(type->pbFormat, type->pbFormat + type->cbFormat);
    std::memcpy(&c->wave, type->pbFormat, sizeof(WAVEFORMATEX));
    c->isFloat = IsEqualGUID(type->subtype, MEDIASUBTYPE_IEEE_FLOAT);
  }
  FreeMediaType(type);
  if (!whole) return Fail("the connection's type has no WAVEFORMATEX");
  const WantedFormat& w = s_.wanted;
  if (w.rate != 0 && (c->wave.nSamplesPerSec != w.rate || c->wave.wBitsPerSample != w.bits ||
                      c->wave.nChannels != w.channels || c->isFloat != w.isFloat)) {
    return Fail("the pin streams " + c->Describe() + ", not the format chosen");
  }
  return true;
}

// The first 16-bit PCM offer of an even number of channels: what the pattern fills.
bool Recorder::ChooseFormat(Connection* c) {
  if (s_.wanted.rate != 0) return ChooseWanted(c);
  bool offered = false;
  HRESULT refused = S_FALSE;
  const int entry = WalkCaps(
      c,
      [&](const AM_MEDIA_TYPE* type, WAVEFORMATEX* wave, const AUDIO_STREAM_CONFIG_CAPS&) {
        if (offered || !IsEqualGUID(type->subtype, MEDIASUBTYPE_PCM) ||
            wave->wBitsPerSample != 16 || wave->nChannels % 2 != 0) {
          return false;
        }
        offered = true;
        c->wave = *wave;
        return true;
      },
      &refused);
  if (entry == -2) return false;
  if (entry >= 0) return true;
  if (offered) return Fail("IAMStreamConfig::SetFormat gave " + HexResult(refused));
  return Fail("the device offers no 16-bit PCM of an even number of channels");
}

bool Recorder::Connect() {
  auto c = std::make_unique<Connection>();
  ReadCounts(&c->before);
  if (c->graph.AddDevice(device_.Get()) != S_OK) return Fail(c->graph.failed);
  if (!ChooseFormat(c.get())) return false;
  const uint32_t block = c->wave.nBlockAlign;
  c->bufferFrames = c->wave.nSamplesPerSec / 100;
  if (s_.bufferMs > 0) {
    c->bufferFrames = c->wave.nSamplesPerSec * s_.bufferMs / 1000;
    const ALLOCATOR_PROPERTIES wanted{-1, static_cast<LONG>(c->bufferFrames * block), -1, -1};
    const HRESULT hr = c->graph.negotiation->SuggestAllocatorProperties(&wanted);
    if (hr != S_OK) return Fail("SuggestAllocatorProperties gave " + HexResult(hr));
  }
  c->check = std::make_unique<CaptureCheck>(c->wave.nAvgBytesPerSec,
                                            static_cast<LONG>(c->bufferFrames * block));
  if (!s_.wav.empty()) {
    // Room for all it may record, and a second more.
    c->check->KeepAudio(block, static_cast<size_t>((s_.seconds + 1) * c->wave.nAvgBytesPerSec));
  }
  if (s_.holdAt >= 0) c->check->HoldInEachRun(s_.holdAt, milliseconds(s_.holdMs));
  c->check->Observe([this](int64_t arrived, uint32_t last) { Observe(arrived, last); });
  CaptureCheck* check = c->check.get();
  CaptureGraph* graph = &c->graph;
  // The device's thread is stopped: its callback reads these once it runs again.
  mismatchedBefore_ = c->before.framesMismatched;
  mismatchSignalled_ = false;
  connections_.push_back(std::move(c));
  const HRESULT rendered = Call("recorder: ICaptureGraphBuilder2::RenderStream", [&] {
    return graph->Render(s_.dsound ? CLSID_DSoundRender : kNullRendererClass,
                         s_.dsound ? L"DirectSound Renderer" : L"Null Renderer", check,
                         s_.wanted.isFloat ? MEDIASUBTYPE_IEEE_FLOAT : MEDIASUBTYPE_PCM);
  });
  if (rendered != S_OK) return Fail(graph->failed);
  if (!ReadFormat(connections_.back().get())) return false;
  ALLOCATOR_PROPERTIES granted{};
  graph->negotiation->GetAllocatorProperties(&granted);
  const Connection& made = *connections_.back();
  std::printf("recorder: connection %zu in %s, buffers of %u frames; allocator: %ld of %ld bytes\n",
              connections_.size(), made.Describe().c_str(), made.bufferFrames, granted.cBuffers,
              granted.cbBuffer);
  std::fflush(stdout);
  return true;
}

bool Recorder::StopTimed(bool inHold) {
  Connection& c = *connections_.back();
  const Clock::time_point called = Clock::now();
  const HRESULT hr = Call("recorder: IMediaControl::Stop", [&] { return c.graph.control->Stop(); });
  const double ms = Ms(Clock::now() - called);
  c.check->Stopped();
  ++c.stops;
  ++stops_;
  longestStopMs_ = std::max(longestStopMs_, ms);
  if (inHold) holdStopMs_ = ms;
  if (hr != S_OK) return Fail("IMediaControl::Stop gave " + HexResult(hr));
  state_ = State::kStopped;
  return true;
}

bool Recorder::ChangeState(State next) {
  Connection& c = *connections_.back();
  IMediaControl* control = c.graph.control.Get();
  HRESULT hr = S_OK;
  const char* name = "";
  if (next == State::kStopped) {
    if (!StopTimed(false)) return false;
  } else if (next == State::kRunning) {
    c.check->Running(state_ == State::kPaused);
    name = "Run";
    hr = Call("recorder: IMediaControl::Run", [&] { return control->Run(); });
  } else {
    name = "Pause";
    hr = Call("recorder: IMediaControl::Pause", [&] { return control->Pause(); });
    c.check->Paused();
  }
  if (hr != S_OK && hr != S_FALSE) {
    return Fail(std::string("IMediaControl::") + name + " gave " + HexResult(hr));
  }
  OAFilterState got = -1;
  const HRESULT state = Call("recorder: IMediaControl::GetState",
                             [&] { return control->GetState(kStateBoundMs, &got); });
  const OAFilterState want = next == State::kRunning  ? State_Running
                             : next == State::kPaused ? State_Paused
                                                      : State_Stopped;
  // A live source cannot cue: paused, the graph says so.
  const HRESULT settled = next == State::kPaused ? VFW_S_CANT_CUE : S_OK;
  if (state != settled || got != want) {
    return Fail("GetState after " + std::string(next == State::kStopped ? "Stop" : name) +
                " gave " + HexResult(state) + ", state " + std::to_string(got));
  }
  state_ = next;
  return true;
}

void Recorder::Figures() {
  const double at = Seconds();
  WavSourceDeviceCounts counts{};
  ReadCounts(&counts);
  std::lock_guard<std::mutex> guard(windowLock_);
  std::printf(
      "recorder: figures at %.1f s: %s; Push->Receive latency since %.1f s over %ld samples: "
      "median %.1f ms, 99%% %.1f ms, max %.1f ms; the device's counts: %llu dropped, %llu "
      "inserted\n",
      at, DescribeFigures(MeasureProcess()).c_str(), windowFrom_, window_.Total(),
      window_.Quantile(0.5), window_.Quantile(0.99), window_.Quantile(1.0),
      static_cast<unsigned long long>(counts.framesDropped),
      static_cast<unsigned long long>(counts.framesInserted));
  std::fflush(stdout);
  window_ = Latencies();
  windowFrom_ = at;
}

void Recorder::Report(size_t index, Connection* c) {
  CaptureCheck& check = *c->check;
  for (const std::string& line : check.RunLines()) {
    std::printf("recorder: connection %zu: %s\n", index + 1, line.c_str());
  }
  const CaptureCheck::Totals t = check.Read();
  std::printf(
      "recorder: connection %zu totals: %ld runs (%ld ended before a sample), %ld samples, %llu "
      "pattern frames, %llu silent, %llu kept unchecked, %ld jumps over %llu frames, at most %ld "
      "sample after a Pause, %ld faults%s%s\n",
      index + 1, t.runsBegun, t.runsEmpty, t.samples,
      static_cast<unsigned long long>(t.patternFrames),
      static_cast<unsigned long long>(t.silentFrames),
      static_cast<unsigned long long>(t.keptFrames), t.jumps,
      static_cast<unsigned long long>(t.jumpedFrames), t.mostAfterPause, t.faults,
      t.faults > 0 ? "; the first: " : "", t.firstFault.c_str());
  WavSourceDeviceCounts d = c->after;
  d.buffersDelivered -= c->before.buffersDelivered;
  d.framesDelivered -= c->before.framesDelivered;
  d.framesSilent -= c->before.framesSilent;
  d.framesInserted -= c->before.framesInserted;
  d.framesDropped -= c->before.framesDropped;
  d.framesMismatched -= c->before.framesMismatched;
  std::printf(
      "recorder: connection %zu counts: %llu buffers, %llu frames of the feed, %llu silent, %llu "
      "inserted, %llu dropped, %llu mismatched; feed state %ld\n",
      index + 1, d.buffersDelivered, d.framesDelivered, d.framesSilent, d.framesInserted,
      d.framesDropped, d.framesMismatched, d.feedState);
  for (const CaptureCheck::Segment& seg : check.Segments()) {
    std::string after;
    PushTable::Facts facts;
    if (seg.silenceArrived != 0 && hasTable_ && table_.Find(seg.frames.last, &facts)) {
      // The silence is due once the frame after the last was, or once the last
      // was pushed if that was later.
      int64_t end = facts.due + 10000000 / facts.perSecond;
      if (facts.called > end) end = facts.called;
      char text[96];
      std::snprintf(text, sizeof text, "; silence came %.1f ms after its end was due",
                    static_cast<double>(seg.silenceArrived - end) / kUnitsPerMs);
      after = text;
    }
    std::printf("recorder: segment %u %u %llu (from counter %.1f ms)%s\n", seg.frames.first,
                seg.frames.last, static_cast<unsigned long long>(seg.frames.frames),
                static_cast<double>(seg.arrived) / kUnitsPerMs, after.c_str());
  }
  // Kept frames are counted whole, unchecked: the feed's among them may be zeros.
  const bool kept = !s_.wav.empty();
  const uint32_t perFrame = kept ? 1 : c->wave.nChannels / 2u;
  if (t.faults > 0) Fail("connection " + std::to_string(index + 1) + ": " + t.firstFault);
  if (t.samples == 0) Fail("connection " + std::to_string(index + 1) + ": no sample came");
  if (t.mostAfterPause > 1) Fail("samples came after a Pause returned");
  const std::string counts =
      CountsDisagree(d, t, c->stops, c->bufferFrames, perFrame, s_.hostile || kept);
  if (!counts.empty()) Fail("the device's counts: " + counts);
  if (d.framesMismatched != 0 && !s_.reconnect && !s_.hostile) {
    Fail("the device found the feed in another format");
  }
}

void Recorder::ReportConversion() {
  ComPtr<IWavSourceDeviceStatus2> status;
  WavSourceDeviceConversionCounts counts{};
  if (status_.As(&status, IID_IWavSourceDeviceStatus2) != S_OK ||
      status->GetConversionCounts(&counts) != S_OK) {
    Fail("IWavSourceDeviceStatus2::GetConversionCounts failed");
    return;
  }
  static const char* const kKinds[] = {"none", "copy", "samples", "full"};
  const bool known = counts.conversion >= 0 && counts.conversion < 4;
  std::printf(
      "recorder: conversion: %s, %llu format changes, %llu frames converted, %llu samples "
      "clipped, latency %.3f ms\n",
      known ? kKinds[counts.conversion] : "unknown", counts.formatChanges, counts.framesConverted,
      counts.samplesClipped, static_cast<double>(counts.latency) / kUnitsPerMs);
}

bool Recorder::WriteWav() {
  const Connection& first = *connections_.front();
  const std::vector<BYTE> audio = first.check->Audio();
  if (!WriteWaveFile(s_.wav, first.format, audio)) return Fail("cannot write " + s_.wav);
  std::printf("recorder: wrote %s: %zu bytes of %s\n", s_.wav.c_str(), audio.size(),
              first.Describe().c_str());
  return true;
}

int Recorder::Run() {
  std::printf("recorder: pid %lu\n", GetCurrentProcessId());
  std::fflush(stdout);
  HANDLE stop = nullptr;
  if (!s_.until.empty()) {
    const std::wstring name(s_.until.begin(), s_.until.end());
    stop = OpenEventW(SYNCHRONIZE, FALSE, name.c_str());
    if (stop == nullptr) Fail("no event named " + s_.until);
  }
  hasTable_ = table_.Open();
  if (!FindDevice()) return 1;
  if (!failure_.empty() || !Connect() || !ChangeState(State::kRunning)) return 1;
  std::printf("recorder: running\n");
  std::fflush(stdout);

  const double cycleEnd = s_.cycleFrom + s_.cycleSeconds;
  double nextCycle = s_.cycleSeconds > 0 ? s_.cycleFrom : -1;
  size_t figure = 0;
  std::uniform_int_distribution<int> dwell(30, 400);
  while (failure_.empty()) {
    const double now = Seconds();
    if (now >= s_.seconds) break;
    if (s_.dieAt >= 0 && now >= s_.dieAt) {
      std::printf("recorder: dying at %.2f s\n", now);
      std::fflush(stdout);
      TerminateProcess(GetCurrentProcess(), kDiedCode);
    }
    if (figure < s_.figuresAt.size() && now >= s_.figuresAt[figure]) {
      Figures();
      ++figure;
      continue;
    }
    if (nextCycle >= 0 && now >= nextCycle) {
      if (now < cycleEnd) {
        // Either of the two states the graph is not in.
        const State states[3] = {State::kStopped, State::kPaused, State::kRunning};
        const int other = 1 + std::uniform_int_distribution<int>(0, 1)(rng_);
        ChangeState(states[(static_cast<int>(state_) + other) % 3]);
        nextCycle = Seconds() + dwell(rng_) / 1000.0;
      } else {
        if (state_ != State::kRunning) ChangeState(State::kRunning);
        nextCycle = -1;
      }
      continue;
    }
    // The nearest of: the end, the death, the next figures, the next cycle step.
    double wake = s_.seconds;
    if (s_.dieAt >= 0) wake = std::min(wake, s_.dieAt);
    if (figure < s_.figuresAt.size()) wake = std::min(wake, s_.figuresAt[figure]);
    if (nextCycle >= 0) wake = std::min(wake, nextCycle);
    const HANDLE events[2] = {mismatched_, stop};
    const DWORD ms = static_cast<DWORD>(std::max(0.0, (wake - now) * 1000) + 1);
    const DWORD woke = WaitForMultipleObjects(stop != nullptr ? 2 : 1, events, FALSE, ms);
    if (woke == WAIT_OBJECT_0 + 1) break;
    if (woke == WAIT_OBJECT_0 && s_.reconnect) {
      std::printf("recorder: the feed is in another format at %.2f s: connecting again\n",
                  Seconds());
      Connection& old = *connections_.back();
      if (state_ != State::kStopped) StopTimed(false);
      ReadCounts(&old.after);
      Call("recorder: releasing the graph", [&] {
        old.graph.Release();
        return S_OK;
      });
      if (Connect()) ChangeState(State::kRunning);
    }
  }

  Connection& last = *connections_.back();
  if (failure_.empty() && s_.stopInHold && state_ == State::kRunning) {
    const long held = last.check->HoldsBegun();
    last.check->HoldNext(kLastHold);
    if (!last.check->WaitForHolds(held + 1, kCallBound)) {
      Fail("the last hold did not begin");
    } else {
      // The feed's audio piles up behind the held thread meanwhile.
      Sleep(kIntoHoldMs);
      last.check->LetGo();
      StopTimed(true);
    }
  }
  if (state_ != State::kStopped) StopTimed(false);
  ReadCounts(&last.after);
  for (size_t i = 0; i < connections_.size(); ++i) Report(i, connections_[i].get());
  ReportConversion();
  if (!s_.wav.empty()) WriteWav();
  std::printf(
      "recorder: Push->Receive latency over %ld samples: median %.1f ms, 99%% %.1f ms, "
      "max %.1f ms\n",
      latencies_.Total(), latencies_.Quantile(0.5), latencies_.Quantile(0.99),
      latencies_.Quantile(1.0));
  std::printf("recorder: %ld stops, the longest %.1f ms", stops_, longestStopMs_);
  if (holdStopMs_ >= 0) std::printf("; the one in a hold %.1f ms", holdStopMs_);
  std::printf("\n");
  for (std::unique_ptr<Connection>& c : connections_) {
    Call("recorder: releasing the graph", [&] {
      c->graph.Release();
      return S_OK;
    });
    if (c->check->References() != 0) Fail("the Sample Grabber kept the callback");
  }
  status_.Reset();
  if (RefCountOf(device_.Get()) != 1) Fail("the graph left references on the device");
  device_.Reset();
  const testing::AssertionResult unloaded = ModuleUnloads("wavsource.dll");
  if (!unloaded) Fail(unloaded.message());
  if (stop != nullptr) CloseHandle(stop);
  if (!failure_.empty()) {
    std::printf("recorder: verdict FAIL %s\n", failure_.c_str());
    return 1;
  }
  std::printf("recorder: verdict ok\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return ToolMain<Recorder, Settings>(argc, argv, Parse); }
