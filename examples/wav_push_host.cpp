// wav_push_host: pushes a WAV file or a generated tone through the Wav Source Filter
// in a DirectShow graph, to the default audio renderer, to a WAV file or to a null
// sink, or into the Wav Source Device's feed for other programs to record, and
// reports what went through.
//
// The filter is a push source: it starts no thread of its own. The host connects
// its output pin, runs the graph, and then calls IWavSourcePush::Push on its own
// thread, one block of audio per call; each call delivers one sample downstream
// before it returns. Push(nullptr, 0) ends the stream. It waits, with a bound, for
// the graph to be running before the first push, as hosts usually do.
//
// Everything here uses the SDK and the filter's public header only; the filter is
// found through its registration (regsvr32 wavsource.dll).
#include <dshow.h>
#include <mmreg.h>
#include <qedit.h>
#include <windows.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "com_ptr.h"
#include "host_options.h"
#include "sample_recorder.h"
#include "tone.h"
#include "wav_file.h"
#include "wav_source_push.h"

namespace {

// The Sample Grabber and the Null Renderer, which the SDK headers do not name.
// {C1F400A0-3F08-11d3-9F0B-006008039E37}
const CLSID kSampleGrabberClsid = {
    0xc1f400a0, 0x3f08, 0x11d3, {0x9f, 0x0b, 0x00, 0x60, 0x08, 0x03, 0x9e, 0x37}};
// {C1F400A4-3F08-11d3-9F0B-006008039E37}
const CLSID kNullRendererClsid = {
    0xc1f400a4, 0x3f08, 0x11d3, {0x9f, 0x0b, 0x00, 0x60, 0x08, 0x03, 0x9e, 0x37}};

// How long to wait for EC_COMPLETE after end-of-stream. A renderer plays out what
// it holds first, which is at most the filter's one-second buffer.
constexpr long kCompletionTimeoutMs = 10000;
// How long to wait for the graph to be running after Run. The filter tells the
// graph that it has nothing to cue, so this takes no sample and no real time.
constexpr long kRunTimeoutMs = 5000;

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// Prints a failed call with its HRESULT and answers whether the call succeeded.
bool Ok(HRESULT hr, const char* what) {
  if (SUCCEEDED(hr)) return true;
  std::fprintf(stderr, "error: %s failed: 0x%08lX\n", what, static_cast<unsigned long>(hr));
  return false;
}

// Pushes the end of stream on a thread of its own. The push returns once the
// renderer has played what it holds; a renderer that never finishes would hold
// the host for ever, so the host waits with a bound and past it stops the graph,
// which ends the push.
class EndOfStreamPush {
 public:
  EndOfStreamPush() = default;
  EndOfStreamPush(const EndOfStreamPush&) = delete;
  EndOfStreamPush& operator=(const EndOfStreamPush&) = delete;
  ~EndOfStreamPush() {
    if (thread_ != nullptr) CloseHandle(thread_);
  }

  bool Start(IWavSourcePush* push) {
    push_ = push;
    thread_ = CreateThread(nullptr, 0, &EndOfStreamPush::Main, this, 0, nullptr);
    return thread_ != nullptr;
  }
  // TRUE once the push has returned, within `timeoutMs`; its result is then in *hr.
  bool Wait(DWORD timeoutMs, HRESULT* hr) {
    if (WaitForSingleObject(thread_, timeoutMs) != WAIT_OBJECT_0) return false;
    *hr = result_;
    return true;
  }

 private:
  static DWORD WINAPI Main(void* self) {
    auto* call = static_cast<EndOfStreamPush*>(self);
    const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    call->result_ = call->push_->Push(nullptr, 0);
    if (SUCCEEDED(com)) CoUninitialize();
    return 0;
  }

  IWavSourcePush* push_ = nullptr;
  HANDLE thread_ = nullptr;
  HRESULT result_ = E_UNEXPECTED;
};

// The audio to push: a whole WAV file in memory, or a tone made block by block.
class Audio {
 public:
  bool LoadFile(const std::string& path);
  void MakeTone(const HostOptions& o);

  const WavFormat& format() const { return format_; }
  uint64_t frames() const { return frames_; }
  std::string description() const { return description_; }

  // The bytes of frames [first, first + count).
  const BYTE* Block(uint64_t first, uint32_t count) {
    if (!tone_) return file_.data() + dataOffset_ + first * format_.blockAlign;
    tone_->Render(first, count, scratch_.data());
    return scratch_.data();
  }
  // Room for the largest block a tone is made in.
  void ReserveBlock(uint32_t frames) {
    if (tone_) scratch_.resize(static_cast<size_t>(frames) * format_.blockAlign);
  }

 private:
  WavFormat format_;
  uint64_t frames_ = 0;
  std::string description_;
  std::vector<uint8_t> file_;
  size_t dataOffset_ = 0;
  std::unique_ptr<ToneGenerator> tone_;
  std::vector<uint8_t> scratch_;
};

bool Audio::LoadFile(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    std::fprintf(stderr, "error: cannot open %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  // A WAV file's RIFF size is 32-bit; anything longer than that is not read.
  const uint64_t limit = 0xFFFFFFFFull + 9;
  bool readOk = true;
  try {
    uint8_t chunk[65536];
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0 && file_.size() < limit) {
      file_.insert(file_.end(), chunk, chunk + got);
    }
    readOk = !std::ferror(f);
  } catch (const std::bad_alloc&) {
    std::fclose(f);
    std::fprintf(stderr, "error: not enough memory to read %s\n", path.c_str());
    return false;
  }
  std::fclose(f);
  if (!readOk) {
    std::fprintf(stderr, "error: cannot read %s\n", path.c_str());
    return false;
  }

  WavData wav;
  const WavCheck check = ParseWav(file_.data(), file_.size(), &wav);
  if (!check) {
    std::fprintf(stderr, "error: %s: %s\n", path.c_str(), check.message.c_str());
    return false;
  }
  format_ = wav.format;
  dataOffset_ = wav.dataOffset;
  frames_ = wav.dataSize / wav.format.blockAlign;
  description_ = path + " (" + DescribeWavFormat(format_) + ")";
  return true;
}

void Audio::MakeTone(const HostOptions& o) {
  format_ = MakeToneFormat(o.rate, o.channels, o.isFloat);
  frames_ = static_cast<uint64_t>(std::llround(o.seconds * o.rate));
  if (frames_ == 0) frames_ = 1;
  tone_ = std::make_unique<ToneGenerator>(format_, o.frequency);
  char text[64];
  std::snprintf(text, sizeof text, "%g Hz tone, %g s", o.frequency, o.seconds);
  description_ = std::string(text) + " (" + DescribeWavFormat(format_) + ")";
}

// The first pin of the filter that has this direction.
HRESULT FindPin(IBaseFilter* filter, PIN_DIRECTION direction, ComPtr<IPin>* out) {
  ComPtr<IEnumPins> pins;
  HRESULT hr = filter->EnumPins(pins.Put());
  if (FAILED(hr)) return hr;
  ComPtr<IPin> pin;
  while (pins->Next(1, pin.Put(), nullptr) == S_OK) {
    PIN_DIRECTION d;
    if (SUCCEEDED(pin->QueryDirection(&d)) && d == direction) {
      *out = pin;
      return S_OK;
    }
  }
  return VFW_E_NOT_FOUND;
}

// Creates a filter by class, adds it to the graph and finds its input pin.
bool AddFilterWithInput(IGraphBuilder* graph, REFCLSID clsid, const wchar_t* name, const char* what,
                        ComPtr<IBaseFilter>* filter, ComPtr<IPin>* input) {
  std::string call = std::string("CoCreateInstance(") + what + ")";
  if (!Ok(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                           filter->PutVoid()),
          call.c_str())) {
    return false;
  }
  call = std::string("IGraphBuilder::AddFilter(") + what + ")";
  if (!Ok(graph->AddFilter(filter->Get(), name), call.c_str())) return false;
  call = std::string("finding the input pin of ") + what;
  return Ok(FindPin(filter->Get(), PINDIR_INPUT, input), call.c_str());
}

// Frees what a filled-in AM_MEDIA_TYPE owns (its format block and pUnk).
void FreeMediaTypeFields(AM_MEDIA_TYPE* mt) {
  if (mt->cbFormat != 0) CoTaskMemFree(mt->pbFormat);
  mt->cbFormat = 0;
  mt->pbFormat = nullptr;
  if (mt->pUnk != nullptr) mt->pUnk->Release();
  mt->pUnk = nullptr;
}

// The WAV format of a connected media type, when it is plain PCM or IEEE float.
bool FormatOfMediaType(const AM_MEDIA_TYPE& mt, WavFormat* out) {
  if (!IsEqualGUID(mt.formattype, FORMAT_WaveFormatEx) || mt.pbFormat == nullptr ||
      mt.cbFormat < 16) {
    std::fprintf(stderr, "error: the connected media type has no WAVEFORMATEX\n");
    return false;
  }
  // Fields read by offset: a 16-byte PCMWAVEFORMAT has no cbSize.
  const BYTE* p = mt.pbFormat;
  auto u16 = [p](int at) { return static_cast<uint16_t>(p[at] | (p[at + 1] << 8)); };
  out->formatTag = u16(0);
  out->channels = u16(2);
  out->sampleRate = u16(4) | (static_cast<uint32_t>(u16(6)) << 16);
  out->avgBytesPerSec = u16(8) | (static_cast<uint32_t>(u16(10)) << 16);
  out->blockAlign = u16(12);
  out->bitsPerSample = u16(14);
  const WavCheck check = CheckWavFormat(*out);
  if (!check) {
    std::fprintf(stderr, "error: the connected format cannot be written: %s\n",
                 check.message.c_str());
    return false;
  }
  return true;
}

// The media type of a WAV format: a WAVEFORMATEX without extension, in *wfx, which
// the type points to.
void MediaTypeOf(const WavFormat& format, WAVEFORMATEX* wfx, AM_MEDIA_TYPE* mt) {
  *wfx = {};
  wfx->wFormatTag = format.formatTag;
  wfx->nChannels = format.channels;
  wfx->nSamplesPerSec = format.sampleRate;
  wfx->nAvgBytesPerSec = format.avgBytesPerSec;
  wfx->nBlockAlign = format.blockAlign;
  wfx->wBitsPerSample = format.bitsPerSample;
  wfx->cbSize = 0;
  *mt = {};
  mt->majortype = MEDIATYPE_Audio;
  mt->subtype =
      format.formatTag == WAVE_FORMAT_IEEE_FLOAT ? MEDIASUBTYPE_IEEE_FLOAT : MEDIASUBTYPE_PCM;
  mt->bFixedSizeSamples = TRUE;
  mt->bTemporalCompression = FALSE;
  mt->lSampleSize = format.blockAlign;
  mt->formattype = FORMAT_WaveFormatEx;
  mt->pUnk = nullptr;
  mt->cbFormat = sizeof *wfx;
  mt->pbFormat = reinterpret_cast<BYTE*>(wfx);
}

// The progress line on stderr, unless quiet: every half second of blocks and at
// the last one, then a line break.
class ProgressLine {
 public:
  ProgressLine(const HostOptions& o, const char* verb, uint64_t frames, uint32_t rate)
      : quiet_(o.quiet),
        verb_(verb),
        every_(o.blockMs >= 500 ? 1 : 500 / o.blockMs),
        frames_(frames),
        rate_(rate) {}
  ~ProgressLine() {
    if (!quiet_ && pushes_ > 0) std::fputc('\n', stderr);
  }
  void Pushed(uint64_t frames) {
    ++pushes_;
    if (quiet_ || (pushes_ % every_ != 0 && frames != frames_)) return;
    const double done = static_cast<double>(frames) / rate_;
    const double total = static_cast<double>(frames_) / rate_;
    std::fprintf(stderr, "\r%s %.2f of %.2f s (%3.0f%%)", verb_, done, total, 100.0 * done / total);
    std::fflush(stderr);
  }

 private:
  const bool quiet_;
  const char* const verb_;
  const uint32_t every_;
  const uint64_t frames_;
  const uint32_t rate_;
  uint64_t pushes_ = 0;
};

// The performance counter in seconds.
double CounterSeconds() {
  LARGE_INTEGER count, frequency;
  QueryPerformanceCounter(&count);
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(count.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// The name capture programs list device `number` by.
std::string DeviceName(uint32_t number) {
  return number == 1 ? "Wav Source Device" : "Wav Source Device " + std::to_string(number);
}

// Points the feed at device `number`; device 1 is the feed's own choice, which a
// module of one device serves too.
bool ChooseDevice(IWavSourcePush* feed, uint32_t number) {
  if (number == 1) return true;
  ComPtr<IWavSourceDeviceNumber> choice;
  const HRESULT asked = feed->QueryInterface(IID_IWavSourceDeviceNumber, choice.PutVoid());
  const HRESULT chosen =
      SUCCEEDED(asked) ? choice->SetDeviceNumber(static_cast<LONG>(number)) : asked;
  if (chosen == HRESULT_FROM_WIN32(ERROR_DEV_NOT_EXIST) || chosen == E_NOINTERFACE) {
    std::fprintf(stderr,
                 "error: %s is not registered: register that many devices with\n"
                 "  regsvr32 /i:%lu wavsource.dll\n",
                 DeviceName(number).c_str(), static_cast<unsigned long>(number));
    return false;
  }
  return Ok(chosen, "IWavSourceDeviceNumber::SetDeviceNumber");
}

// Feeds the audio to a Wav Source Device in real time: each block is pushed at
// its own time by the performance counter, as a program making audio live would,
// and every program recording from the device meanwhile gets it.
int FeedDevice(const HostOptions& o, Audio* audio) {
  const WavFormat& format = audio->format();
  const std::string device = DeviceName(o.device);
  ComPtr<IWavSourcePush> feed;
  const HRESULT created = CoCreateInstance(CLSID_WavSourceDeviceFeed, nullptr, CLSCTX_INPROC_SERVER,
                                           IID_IWavSourcePush, feed.PutVoid());
  if (!Ok(created, "CoCreateInstance(CLSID_WavSourceDeviceFeed)")) {
    if (created == REGDB_E_CLASSNOTREG) {
      std::fprintf(stderr, "The device is not registered: run regsvr32 wavsource.dll\n");
    }
    return kExitFailure;
  }
  if (!ChooseDevice(feed.Get(), o.device)) return kExitFailure;
  WAVEFORMATEX wfx;
  AM_MEDIA_TYPE mt;
  MediaTypeOf(format, &wfx, &mt);
  const HRESULT set = feed->SetFormat(&mt);
  if (set == HRESULT_FROM_WIN32(ERROR_BUSY)) {
    std::fprintf(stderr, "error: another program is feeding the %s\n", device.c_str());
    return kExitFailure;
  }
  if (!Ok(set, "IWavSourcePush::SetFormat")) return kExitFailure;

  const uint32_t blockFrames = BlockFrames(format.sampleRate, o.blockMs);
  audio->ReserveBlock(blockFrames);
  uint64_t pushed = 0, pushes = 0, recorded = 0;
  std::string result;
  const double start = CounterSeconds();
  {
    // Its line ends before the summary.
    ProgressLine progress(o, "fed", audio->frames(), format.sampleRate);
    while (pushed < audio->frames()) {
      // A block goes when its first frame is due.
      const double due = start + static_cast<double>(pushed) / format.sampleRate;
      for (double now = CounterSeconds(); now < due; now = CounterSeconds()) {
        Sleep(static_cast<DWORD>((due - now) * 1000) + 1);
      }
      const uint64_t left = audio->frames() - pushed;
      const uint32_t count = left < blockFrames ? static_cast<uint32_t>(left) : blockFrames;
      const HRESULT hr = feed->Push(audio->Block(pushed, count), static_cast<LONG>(count));
      if (FAILED(hr)) {
        char text[96];
        std::snprintf(text, sizeof text, "IWavSourcePush::Push of block %llu failed: 0x%08lX",
                      static_cast<unsigned long long>(pushes), static_cast<unsigned long>(hr));
        result = text;
        break;
      }
      if (hr == S_OK) ++recorded;
      pushed += count;
      ++pushes;
      progress.Pushed(pushed);
    }
  }
  const HRESULT ended = feed->Push(nullptr, 0);
  if (result.empty() && FAILED(ended)) result = "the end of stream failed";
  const double wall = CounterSeconds() - start;

  std::printf("source:      %s\n", audio->description().c_str());
  std::printf("sink:        %s (its feed), in real time\n", device.c_str());
  std::printf("samples:     %llu per channel, in %llu pushes of up to %lu ms\n",
              static_cast<unsigned long long>(pushed), static_cast<unsigned long long>(pushes),
              static_cast<unsigned long>(o.blockMs));
  std::printf("bytes:       %llu\n", static_cast<unsigned long long>(pushed * format.blockAlign));
  std::printf("recorded:    %llu pushes while a device was running, %llu while none was\n",
              static_cast<unsigned long long>(recorded),
              static_cast<unsigned long long>(pushes - recorded));
  std::printf("stream time: %.3f s in %.3f s\n", static_cast<double>(pushed) / format.sampleRate,
              wall);
  if (!result.empty()) {
    std::printf("result:      failed: %s\n", result.c_str());
    return kExitFailure;
  }
  std::printf("result:      completed\n");
  return kExitOk;
}

// One run of the graph: built, pushed through, ended and reported, in that order.
// The COM references are its members, so that every one is gone, in the reverse
// order of their making, before the caller uninitialises COM.
class GraphRun {
 public:
  GraphRun(const HostOptions& o, Audio* audio, SampleRecorder* recorder)
      : o_(o), audio_(audio), recorder_(recorder), format_(audio->format()) {}

  // The filter with its format, connected to the sink and running; false once a
  // step failed and said why.
  bool Build() { return CreateSource() && ConnectSink() && RunGraph(); }
  // Pushes the audio block by block; a push that fails or is refused ends it.
  void PushAudio();
  // Pushes the end of stream, waits for EC_COMPLETE and stops the graph.
  void EndStream();
  // Prints what went through; the exit status.
  int Report();

 private:
  bool CreateSource();
  bool ConnectSink();
  bool ConnectWavFile();
  bool RunGraph();

  const HostOptions& o_;
  Audio* const audio_;
  SampleRecorder* const recorder_;
  const WavFormat& format_;

  ComPtr<IBaseFilter> source_;
  ComPtr<IWavSourcePush> push_;
  ComPtr<IGraphBuilder> graph_;
  ComPtr<IPin> sourceOut_;
  ComPtr<IBaseFilter> renderer_, grabberFilter_, nullRenderer_;
  ComPtr<IPin> rendererIn_, grabberIn_, grabberOut_, nullIn_;
  ComPtr<ISampleGrabber> grabber_;
  ComPtr<IMediaControl> control_;
  ComPtr<IMediaEvent> events_;

  std::string sinkName_;
  // Empty while the run goes well; otherwise what went wrong first.
  std::string result_;
  uint64_t pushed_ = 0;
  uint64_t pushes_ = 0;
};

// The filter, from its registration, with the format its output pin offers.
bool GraphRun::CreateSource() {
  const HRESULT hr = CoCreateInstance(CLSID_WavSourceFilter, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IBaseFilter, source_.PutVoid());
  if (!Ok(hr, "CoCreateInstance(CLSID_WavSourceFilter)")) {
    if (hr == REGDB_E_CLASSNOTREG) {
      std::fprintf(stderr, "The filter is not registered: run regsvr32 wavsource.dll\n");
    }
    return false;
  }
  if (!Ok(source_.As(&push_, IID_IWavSourcePush), "QueryInterface(IWavSourcePush)")) {
    return false;
  }

  WAVEFORMATEX wfx;
  AM_MEDIA_TYPE mt;
  MediaTypeOf(format_, &wfx, &mt);
  return Ok(push_->SetFormat(&mt), "IWavSourcePush::SetFormat");
}

// The graph: source -> sink.
bool GraphRun::ConnectSink() {
  if (!Ok(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                           graph_.PutVoid()),
          "CoCreateInstance(CLSID_FilterGraph)")) {
    return false;
  }
  if (!Ok(graph_->AddFilter(source_.Get(), L"Wav Source Filter"), "IGraphBuilder::AddFilter")) {
    return false;
  }
  if (!Ok(FindPin(source_.Get(), PINDIR_OUTPUT, &sourceOut_), "finding the filter's output pin")) {
    return false;
  }

  switch (o_.sink) {
    case HostOptions::Sink::Render:
      sinkName_ = "default audio renderer";
      if (format_.formatTag != WAVE_FORMAT_IEEE_FLOAT) {
        return Ok(graph_->Render(sourceOut_.Get()), "IGraphBuilder::Render");
      }
      // The default renderer is registered for PCM only, so Render finds no path for
      // float; the DirectSound renderer plays it when connected directly.
      return AddFilterWithInput(graph_.Get(), CLSID_DSoundRender, L"DirectSound Renderer",
                                "CLSID_DSoundRender", &renderer_, &rendererIn_) &&
             Ok(graph_->ConnectDirect(sourceOut_.Get(), rendererIn_.Get(), nullptr),
                "IGraphBuilder::ConnectDirect(source, DirectSound renderer)");

    case HostOptions::Sink::WavFile:
      sinkName_ = "WAV file " + o_.outputPath + " (Sample Grabber, Null Renderer)";
      return ConnectWavFile();

    case HostOptions::Sink::Null:
    case HostOptions::Sink::None:
    case HostOptions::Sink::Device:
      sinkName_ = "Null Renderer";
      return AddFilterWithInput(graph_.Get(), kNullRendererClsid, L"Null Renderer", "Null Renderer",
                                &nullRenderer_, &nullIn_) &&
             Ok(graph_->ConnectDirect(sourceOut_.Get(), nullIn_.Get(), nullptr),
                "IGraphBuilder::ConnectDirect(source, Null Renderer)");
  }
  return true;
}

// source -> Sample Grabber -> Null Renderer, the grabber handing each sample to
// the recorder, which writes the file in the format the grabber was connected with.
bool GraphRun::ConnectWavFile() {
  if (!AddFilterWithInput(graph_.Get(), kSampleGrabberClsid, L"Sample Grabber", "Sample Grabber",
                          &grabberFilter_, &grabberIn_) ||
      !Ok(grabberFilter_.As(&grabber_, IID_ISampleGrabber), "QueryInterface(ISampleGrabber)") ||
      !Ok(grabber_->SetBufferSamples(FALSE), "ISampleGrabber::SetBufferSamples") ||
      !Ok(grabber_->SetOneShot(FALSE), "ISampleGrabber::SetOneShot") ||
      !Ok(grabber_->SetCallback(recorder_, 0), "ISampleGrabber::SetCallback(SampleCB)") ||
      !Ok(FindPin(grabberFilter_.Get(), PINDIR_OUTPUT, &grabberOut_),
          "finding the Sample Grabber's output pin") ||
      !AddFilterWithInput(graph_.Get(), kNullRendererClsid, L"Null Renderer", "Null Renderer",
                          &nullRenderer_, &nullIn_) ||
      !Ok(graph_->ConnectDirect(sourceOut_.Get(), grabberIn_.Get(), nullptr),
          "IGraphBuilder::ConnectDirect(source, Sample Grabber)") ||
      !Ok(graph_->ConnectDirect(grabberOut_.Get(), nullIn_.Get(), nullptr),
          "IGraphBuilder::ConnectDirect(Sample Grabber, Null Renderer)")) {
    return false;
  }
  AM_MEDIA_TYPE connected = {};
  if (!Ok(grabber_->GetConnectedMediaType(&connected), "ISampleGrabber::GetConnectedMediaType")) {
    return false;
  }
  WavFormat outFormat;
  const bool known = FormatOfMediaType(connected, &outFormat);
  FreeMediaTypeFields(&connected);
  if (!known) return false;
  std::string error;
  if (!recorder_->Start(outFormat, &error)) {
    std::fprintf(stderr, "error: %s\n", error.c_str());
    return false;
  }
  return true;
}

// Runs the graph and waits, with a bound, until it is running.
bool GraphRun::RunGraph() {
  // Without a clock the renderers do not wait for each sample's time: the file and
  // null sinks then take the audio as fast as it is pushed.
  if (o_.sink != HostOptions::Sink::Render) {
    ComPtr<IMediaFilter> graphFilter;
    if (!Ok(graph_.As(&graphFilter, IID_IMediaFilter), "QueryInterface(IMediaFilter)") ||
        !Ok(graphFilter->SetSyncSource(nullptr), "IMediaFilter::SetSyncSource(NULL)")) {
      return false;
    }
  }

  if (!Ok(graph_.As(&control_, IID_IMediaControl), "QueryInterface(IMediaControl)") ||
      !Ok(graph_.As(&events_, IID_IMediaEvent), "QueryInterface(IMediaEvent)")) {
    return false;
  }
  // Run may answer S_FALSE: the change completes later. Wait for it.
  if (!Ok(control_->Run(), "IMediaControl::Run")) return false;
  OAFilterState state = State_Stopped;
  const HRESULT hr = control_->GetState(kRunTimeoutMs, &state);
  if (!Ok(hr, "IMediaControl::GetState")) return false;
  if (hr == VFW_S_STATE_INTERMEDIATE || state != State_Running) {
    std::fprintf(stderr, "error: the graph was not running within %ld ms of Run (state %ld)\n",
                 kRunTimeoutMs, static_cast<long>(state));
    return false;
  }
  return true;
}

void GraphRun::PushAudio() {
  const uint32_t blockFrames = BlockFrames(format_.sampleRate, o_.blockMs);
  ProgressLine progress(o_, "pushed", audio_->frames(), format_.sampleRate);
  audio_->ReserveBlock(blockFrames);
  while (pushed_ < audio_->frames()) {
    const uint64_t left = audio_->frames() - pushed_;
    const uint32_t count = left < blockFrames ? static_cast<uint32_t>(left) : blockFrames;
    const HRESULT hr = push_->Push(audio_->Block(pushed_, count), static_cast<LONG>(count));
    if (hr != S_OK) {
      char text[96];
      std::snprintf(text, sizeof text, "IWavSourcePush::Push of block %llu %s: 0x%08lX",
                    static_cast<unsigned long long>(pushes_),
                    FAILED(hr) ? "failed" : "was refused downstream",
                    static_cast<unsigned long>(hr));
      result_ = text;
      break;
    }
    pushed_ += count;
    ++pushes_;
    progress.Pushed(pushed_);
  }
}

void GraphRun::EndStream() {
  HRESULT hr = S_OK;
  EndOfStreamPush endOfStream;
  bool endOfStreamHeld = false;
  if (result_.empty() && !endOfStream.Start(push_.Get())) {
    result_ = "could not start the end-of-stream thread";
  }
  if (result_.empty()) {
    endOfStreamHeld = !endOfStream.Wait(kCompletionTimeoutMs, &hr);
    if (endOfStreamHeld) {
      char text[128];
      std::snprintf(text, sizeof text,
                    "the end of stream did not return within %ld ms: the renderer did not "
                    "finish playing, so the graph was stopped",
                    kCompletionTimeoutMs);
      result_ = text;
    } else if (FAILED(hr)) {
      char text[64];
      std::snprintf(text, sizeof text, "end-of-stream push failed: 0x%08lX",
                    static_cast<unsigned long>(hr));
      result_ = text;
    }
  }
  if (result_.empty()) {
    long eventCode = 0;
    hr = events_->WaitForCompletion(kCompletionTimeoutMs, &eventCode);
    char text[96];
    if (hr == E_ABORT) {
      std::snprintf(text, sizeof text, "no EC_COMPLETE within %ld ms", kCompletionTimeoutMs);
      result_ = text;
    } else if (FAILED(hr)) {
      std::snprintf(text, sizeof text, "IMediaEvent::WaitForCompletion failed: 0x%08lX",
                    static_cast<unsigned long>(hr));
      result_ = text;
    } else if (eventCode != EC_COMPLETE) {
      std::snprintf(text, sizeof text, "the graph ended with event 0x%lX instead of EC_COMPLETE",
                    static_cast<unsigned long>(eventCode));
      result_ = text;
    }
  }
  const bool stopped = Ok(control_->Stop(), "IMediaControl::Stop");
  if (!stopped && result_.empty()) result_ = "IMediaControl::Stop failed";
  if (endOfStreamHeld && !endOfStream.Wait(kCompletionTimeoutMs, &hr)) {
    // The push still holds the filter: nothing can be released safely.
    std::printf("result:      failed: the end of stream did not return after Stop\n");
    std::fflush(stdout);
    std::_Exit(kExitFailure);
  }
  if (grabber_) grabber_->SetCallback(nullptr, 0);
}

int GraphRun::Report() {
  // What the file sink received must be exactly what was pushed.
  const uint64_t bytes = pushed_ * format_.blockAlign;
  if (o_.sink == HostOptions::Sink::WavFile && result_.empty()) {
    std::string error;
    if (!recorder_->failure().empty()) {
      result_ = recorder_->failure();
    } else if (recorder_->bytes() != bytes) {
      result_ = "the Sample Grabber received " + std::to_string(recorder_->bytes()) + " bytes of " +
                std::to_string(bytes) + " pushed";
    } else if (!recorder_->Finish(&error)) {
      result_ = error;
    }
  }

  const double streamSeconds = o_.sink == HostOptions::Sink::WavFile && recorder_->samples() > 0
                                   ? recorder_->lastStop() / 1e7
                                   : static_cast<double>(bytes) / format_.avgBytesPerSec;
  std::printf("source:      %s\n", audio_->description().c_str());
  std::printf("sink:        %s\n", sinkName_.c_str());
  std::printf("samples:     %llu per channel, in %llu pushes of up to %lu ms\n",
              static_cast<unsigned long long>(pushed_), static_cast<unsigned long long>(pushes_),
              static_cast<unsigned long>(o_.blockMs));
  std::printf("bytes:       %llu\n", static_cast<unsigned long long>(bytes));
  if (o_.sink == HostOptions::Sink::WavFile) {
    std::printf("received:    %llu media samples, %llu bytes\n",
                static_cast<unsigned long long>(recorder_->samples()),
                static_cast<unsigned long long>(recorder_->bytes()));
  }
  std::printf("stream time: %.3f s\n", streamSeconds);
  if (!result_.empty()) {
    std::printf("result:      failed: %s\n", result_.c_str());
    return kExitFailure;
  }
  std::printf("result:      completed (EC_COMPLETE)\n");
  return kExitOk;
}

// One run, whose COM references are all released when it returns.
int Stream(const HostOptions& o, Audio* audio, SampleRecorder* recorder) {
  GraphRun run(o, audio, recorder);
  if (!run.Build()) return kExitFailure;
  run.PushAudio();
  run.EndStream();
  return run.Report();
}

}  // namespace

int main(int argc, char** argv) {
  // The program's own name, without its directory, for the usage text.
  std::string program = argc > 0 && argv[0] != nullptr ? argv[0] : "wav_push_host.exe";
  program = program.substr(program.find_last_of("\\/") + 1);
  HostOptions options;
  std::string error;
  if (!ParseHostOptions(std::vector<std::string>(argv + 1, argv + argc), &options, &error)) {
    std::fprintf(stderr, "error: %s\nRun %s --help for the options.\n", error.c_str(),
                 program.c_str());
    return kExitUsage;
  }
  if (options.help) {
    std::fputs(HostUsage(program).c_str(), stdout);
    return kExitOk;
  }
  if (options.version) {
    std::fputs(HostVersion(program).c_str(), stdout);
    return kExitOk;
  }

  // Everything about the input is checked before the filter is created.
  Audio audio;
  if (options.source == HostOptions::Source::File) {
    if (!audio.LoadFile(options.inputPath)) return kExitFailure;
  } else {
    audio.MakeTone(options);
  }
  SampleRecorder recorder;
  if (options.sink == HostOptions::Sink::WavFile) {
    if (audio.frames() * audio.format().blockAlign > MaxWavDataSize(audio.format())) {
      std::fprintf(stderr, "error: the audio does not fit a WAV file (4 GiB)\n");
      return kExitFailure;
    }
    if (!recorder.Open(options.outputPath, &error)) {
      std::fprintf(stderr, "error: %s\n", error.c_str());
      return kExitFailure;
    }
  }

  if (!Ok(CoInitializeEx(nullptr, COINIT_MULTITHREADED), "CoInitializeEx")) return kExitFailure;
  const int status = options.sink == HostOptions::Sink::Device ? FeedDevice(options, &audio)
                                                               : Stream(options, &audio, &recorder);
  CoUninitialize();
  return status;
}
