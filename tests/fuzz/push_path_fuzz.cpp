// The push path driven by a script: each input is a sequence of operations on one
// Wav Source Filter made through the module's class factory, connected to the
// recording test peer over the stand-in memory allocator (or the peer's own
// allocator): formats set by the host, including hostile ones (no block, a block
// too short, a byte rate of 0 or beyond the largest buffer, block sizes of 0 or
// 65535, raw bytes), connections with and without a type, peer answers, pushes of
// any block count, end-of-stream, state changes and one allocation failing.
//
// Checked along the way: a push while stopped, unconnected, with an unusable
// format or a negative size fails with E_FAIL and delivers nothing; a delivered
// push carries exactly its bytes, starts where the last one stopped (0 and a
// discontinuity after a stop) at the exact time of its first byte and stops at
// that of the byte after its last (counted from where its byte rate took over),
// and returns the peer's answer; a format change while connected is stored only
// when the peer accepts it. At the end: no object, task memory block, allocator
// or reference left behind.
#include <vector>

#include "base/media_type.h"
#include "com_ptr.h"
#include "exact_time.h"
#include "fuzz_input.h"
#include "module/module_entry.h"
#include "platform/memory_allocator.h"
#include "platform/standins.h"
#include "test_allocator.h"
#include "test_input_pin.h"
#include "test_source.h"

namespace {

// The most operations one input runs: enough for long scripts, bounded time.
constexpr int kMaxOperations = 256;

// Pushed data: larger than any buffer a script can ask for.
const std::vector<BYTE>& PushData() {
  static const std::vector<BYTE> data = [] {
    std::vector<BYTE> d(1 << 21);
    for (size_t i = 0; i < d.size(); ++i) d[i] = static_cast<BYTE>(i * 131 + (i >> 8));
    return d;
  }();
  return data;
}

// A format the host or the peer might give, good or hostile.
MediaType PickType(FuzzInput& in) {
  static const WAVEFORMATEX good[] = {PcmFormat(44100, 2, 16), PcmFormat(8000, 1, 8),
                                      PcmFormat(11025, 1, 16)};
  WAVEFORMATEX f = good[in.Choice(3)];
  switch (in.Choice(10)) {
    case 0:
    case 1:
    case 2:
      return WaveFormatType(MEDIATYPE_Audio, &f, sizeof f);
    case 3:  // no format block
      return WaveFormatType(MEDIATYPE_Audio, nullptr, 0);
    case 4:  // a block that ends before the fields that are read
      return WaveFormatType(MEDIATYPE_Audio, &f, in.Choice(14));
    case 5: {  // a byte rate of 0 or beyond a signed 32-bit buffer size
      static const DWORD rates[] = {0, 0x80000000u, 0xFFFFFFFFu};
      f.nAvgBytesPerSec = rates[in.Choice(3)];
      return WaveFormatType(MEDIATYPE_Audio, &f, sizeof f);
    }
    case 6: {  // blocks of 0 or 65535 bytes
      f.nBlockAlign = in.Bit() ? 0 : 0xFFFF;
      return WaveFormatType(MEDIATYPE_Audio, &f, sizeof f);
    }
    case 7:  // not audio
      return WaveFormatType(MEDIATYPE_Video, &f, sizeof f);
    case 8: {  // no major type: a partial type when connecting
      MediaType partial = WaveFormatType(GUID_NULL, &f, sizeof f);
      return partial;
    }
    default: {  // raw bytes
      BYTE raw[32] = {};
      const ULONG bytes = in.Choice(sizeof raw + 1);
      in.Take(raw, bytes);
      // A byte rate the allocator would honour is kept to 64 KB: a larger
      // one-second buffer would only measure the machine's memory.
      DWORD rate;
      std::memcpy(&rate, raw + 8, sizeof rate);
      if (rate <= 0x7FFFFFFFu) rate &= 0xFFFF;
      std::memcpy(raw + 8, &rate, sizeof rate);
      return WaveFormatType(MEDIATYPE_Audio, raw, bytes);
    }
  }
}

// The two fields the pin reads, when the type has them and the pin can use them.
bool Timing(const AM_MEDIA_TYPE& type, WORD* blockAlign, DWORD* rate) {
  if (type.pbFormat == nullptr || type.cbFormat < 14) return false;
  std::memcpy(rate, type.pbFormat + 8, sizeof *rate);
  std::memcpy(blockAlign, type.pbFormat + 12, sizeof *blockAlign);
  return *rate != 0 && *rate <= 0x7FFFFFFFu;
}

HRESULT PickResult(FuzzInput& in) {
  // Never E_FAIL: that is how the pin reports a push that delivered nothing.
  static const HRESULT results[] = {S_OK, S_FALSE, E_UNEXPECTED, VFW_E_WRONG_STATE};
  return results[in.Choice(4)];
}

// The peer's settings as a new one has them.
void RestoreDefaults(TestInputPin& peer) {
  peer.direction = PINDIR_INPUT;
  peer.offeredTypes.clear();
  peer.enumResult = S_OK;
  peer.receiveConnectionResult = S_OK;
  peer.queryAcceptResult = S_OK;
  peer.memInputResult = S_OK;
  peer.requirementsResult = E_NOTIMPL;
  peer.requirements = {0, 0, 0, 0};
  peer.getAllocatorResult = VFW_E_NO_ALLOCATOR;
  peer.ownAllocator = nullptr;
  peer.notifyResult = S_OK;
  peer.receiveResult = S_OK;
  peer.endOfStreamResult = S_OK;
  peer.ForgetHistory();
}

class PushScript {
 public:
  // One peer serves every input: a mock object costs more to make than a run.
  PushScript(FuzzInput& in, TestInputPin& peer) : in(in), peer(peer) { RestoreDefaults(peer); }

  void Run() {
    ComPtr<IClassFactory> factory;
    FUZZ_CHECK(DllGetClassObject(CLSID_WavSourceFilter, IID_IClassFactory, factory.PutVoid()) ==
               S_OK);
    FUZZ_CHECK(factory->CreateInstance(nullptr, IID_IBaseFilter, filter.PutVoid()) == S_OK);
    factory.Reset();
    FUZZ_CHECK(filter->QueryInterface(IID_IWavSourcePush, push.PutVoid()) == S_OK);
    FUZZ_CHECK(filter->FindPin(WS_TEXT("1"), pin.Put()) == S_OK);

    for (int i = 0; i < kMaxOperations && !in.Empty(); ++i) Step();

    platform::ClearAllocationFault();
    filter->Stop();
    if (Connected()) FUZZ_CHECK(pin->Disconnect() == S_OK);
    peer.Disconnect();
    pin.Reset();
    push.Reset();
    FUZZ_CHECK(RefCountOf(filter.Get()) == 1);
    filter.Reset();
    FUZZ_CHECK(peer.References() == 0 && peer.MemInputReferences() == 0);
    FUZZ_CHECK(peerAllocator.References() == 0);
    RestoreDefaults(peer);
  }

 private:
  bool Connected() {
    ComPtr<IPin> to;
    return pin->ConnectedTo(to.Put()) == S_OK;
  }
  FILTER_STATE State() {
    FILTER_STATE s = State_Stopped;
    const HRESULT hr = filter->GetState(0, &s);
    FUZZ_CHECK(hr == (s == State_Paused ? VFW_S_CANT_CUE : S_OK));
    return s;
  }

  void Step() {
    // One allocation fails within this step when the input says so.
    const bool fault = in.Choice(8) == 0;
    const int failAt = 1 + in.Choice(6);
    switch (in.Choice(12)) {
      case 0: {
        const MediaType type = PickType(in);
        const bool connected = Connected();
        MediaType before;
        pin->ConnectionMediaType(&before);
        if (fault) platform::FailAllocation(failAt);
        const HRESULT hr = push->SetFormat(&type);
        const bool outOfMemory = hr == E_OUTOFMEMORY && platform::AllocationFailureHit();
        platform::ClearAllocationFault();
        // A format that could not be copied is refused, never kept without its block;
        // a connected peer's refusal is passed on, a failure as it is.
        const HRESULT answer = peer.queryAcceptResult;
        const HRESULT refusal = !connected || answer == S_OK ? S_OK
                                : FAILED(answer)             ? answer
                                                             : VFW_E_TYPE_NOT_ACCEPTED;
        FUZZ_CHECK(hr == refusal || outOfMemory);
        if (connected && hr != S_OK) {
          MediaType after;
          FUZZ_CHECK(pin->ConnectionMediaType(&after) == S_OK && after.Equals(before));
        }
        break;
      }
      case 1:
        FUZZ_CHECK(push->SetFormat(nullptr) == E_POINTER);
        break;
      case 2: {
        const bool typed = in.Bit();
        const MediaType type = PickType(in);
        if (fault) platform::FailAllocation(failAt);
        pin->Connect(&peer, typed ? &type : nullptr);
        break;
      }
      case 3:
        if (pin->Disconnect() == S_OK) peer.Disconnect();
        break;
      case 4:
      case 5:
      case 6:
        Push(fault, failAt);
        break;
      case 7:
        EndOfStream();
        break;
      case 8:
        ChangeState(fault, failAt);
        break;
      case 9:
        ChangePeer();
        break;
      case 10:
        CheckOfferedType();
        break;
      default: {
        const MediaType type = PickType(in);
        FUZZ_CHECK(pin->QueryAccept(&type) ==
                   (IsEqualGUID(type.majortype, MEDIATYPE_Audio) ? S_OK : S_FALSE));
        break;
      }
    }
    platform::ClearAllocationFault();
  }

  LONG PickBlockCount(WORD blockAlign, DWORD rate) {
    switch (in.Choice(4)) {
      case 0:
        return static_cast<LONG>(in.Dword());
      case 1: {  // one second's worth, give or take a block
        if (blockAlign == 0) return 1;
        const LONGLONG count = static_cast<LONGLONG>(rate / blockAlign) + in.Choice(3) - 1;
        return static_cast<LONG>(count < 0x7FFFFFFF ? count : 0x7FFFFFFF);
      }
      default:
        return in.Byte();
    }
  }

  void Push(bool fault, int failAt) {
    MediaType current;
    pin->ConnectionMediaType(&current);
    const bool connected = Connected();
    const FILTER_STATE state = State();
    WORD blockAlign = 0;
    DWORD rate = 0;
    const bool usable = Timing(current, &blockAlign, &rate);
    const LONG blocks = PickBlockCount(blockAlign, rate);
    const LONGLONG bytes = static_cast<LONGLONG>(blocks) * blockAlign;
    const bool fits = bytes >= 0 && bytes <= static_cast<LONGLONG>(PushData().size());
    const size_t before = peer.Samples().size();

    if (fault) platform::FailAllocation(failAt);
    // Any count goes through: a pin that took more than its buffer would read past
    // the data, which the address sanitizer reports.
    const HRESULT hr = push->Push(PushData().data(), blocks);
    platform::ClearAllocationFault();

    const bool delivered = peer.Samples().size() == before + 1;
    FUZZ_CHECK(delivered || peer.Samples().size() == before);
    FUZZ_CHECK(delivered == (hr != E_FAIL));
    if (!connected || state == State_Stopped || !usable || !fits) FUZZ_CHECK(hr == E_FAIL);
    if (!delivered) return;

    FUZZ_CHECK(hr == peer.receiveResult);
    const ReceivedSample& s = peer.Samples().back();
    const REFERENCE_TIME start = expected.Next();
    const REFERENCE_TIME stop = expected.Add(static_cast<uint64_t>(bytes), rate);
    FUZZ_CHECK(s.length == bytes);
    FUZZ_CHECK(s.bytes.size() == static_cast<size_t>(bytes));
    FUZZ_CHECK(bytes == 0 || std::memcmp(s.bytes.data(), PushData().data(), s.bytes.size()) == 0);
    FUZZ_CHECK(s.timeResult == S_OK && s.start == start && s.stop == stop);
    FUZZ_CHECK(s.mediaTimeResult == S_OK && s.mediaStart == s.start && s.mediaStop == s.stop);
    FUZZ_CHECK(s.discontinuity == (start == 0 ? S_OK : S_FALSE));
    FUZZ_CHECK(s.syncPoint == S_OK && s.preroll == S_FALSE);
    // The stamped type is the pin's. With an allocation failing, the sample or
    // the peer's record of it may have lost the type or its format block.
    FUZZ_CHECK(s.type.Equals(current) ||
               (fault && (!s.type.IsValid() || IsEqualGUID(s.type.majortype, current.majortype))));
  }

  void EndOfStream() {
    const bool connected = Connected();
    const HRESULT hr = push->Push(nullptr, static_cast<LONG>(in.Dword()));
    FUZZ_CHECK(hr == (connected ? peer.endOfStreamResult : VFW_E_NOT_CONNECTED));
  }

  void ChangeState(bool fault, int failAt) {
    const bool wasRunning = State() != State_Stopped;
    const bool connected = Connected();
    const unsigned which = in.Choice(3);
    const REFERENCE_TIME start = static_cast<LONG>(in.Dword());
    if (fault) platform::FailAllocation(failAt);
    if (which == 0) {
      filter->Stop();
      // A stop from paused or running starts the timeline again.
      if (wasRunning && connected) expected.Restart();
    } else if (which == 1) {
      filter->Pause();
    } else {
      filter->Run(start);
    }
  }

  void ChangePeer() {
    switch (in.Choice(8)) {
      case 0:
        peer.receiveResult = PickResult(in);
        break;
      case 1:
        peer.endOfStreamResult = PickResult(in);
        break;
      case 2: {
        static const HRESULT answers[] = {S_OK, VFW_E_TYPE_NOT_ACCEPTED, E_FAIL, E_UNEXPECTED};
        peer.receiveConnectionResult = answers[in.Choice(4)];
        break;
      }
      case 3:
        peer.notifyResult = in.Bit() ? S_OK : E_UNEXPECTED;
        peer.queryAcceptResult = PickResult(in);
        break;
      case 4:  // the peer's own allocator, which never hands out a buffer
        peer.getAllocatorResult = in.Bit() ? S_OK : VFW_E_NO_ALLOCATOR;
        peer.ownAllocator = in.Bit() ? &peerAllocator : nullptr;
        peerAllocator.setPropertiesResult = in.Bit() ? S_OK : E_UNEXPECTED;
        break;
      case 5: {
        static const LONG aligns[] = {0, 1, 2, 16, 3, -4};
        static const LONG prefixes[] = {0, 8, -1};
        peer.requirementsResult = in.Bit() ? S_OK : E_NOTIMPL;
        peer.requirements.cBuffers = static_cast<LONG>(in.Choice(4)) - 1;
        peer.requirements.cbBuffer = static_cast<LONG>(in.Word());
        peer.requirements.cbAlign = aligns[in.Choice(6)];
        peer.requirements.cbPrefix = prefixes[in.Choice(3)];
        break;
      }
      case 6:
        if (peer.offeredTypes.size() < 4) peer.offeredTypes.push_back(PickType(in));
        break;
      default:
        peer.offeredTypes.clear();
        peer.memInputResult = in.Bit() ? S_OK : E_NOINTERFACE;
        peer.direction = in.Bit() ? PINDIR_INPUT : PINDIR_OUTPUT;
        break;
    }
  }

  // The pin offers exactly its current type.
  void CheckOfferedType() {
    ComPtr<IEnumMediaTypes> types;
    FUZZ_CHECK(pin->EnumMediaTypes(types.Put()) == S_OK);
    AM_MEDIA_TYPE* offered[2] = {nullptr, nullptr};
    ULONG fetched = 0;
    FUZZ_CHECK(types->Next(2, offered, &fetched) == S_FALSE && fetched == 1);
    if (Connected()) {
      MediaType current;
      FUZZ_CHECK(pin->ConnectionMediaType(&current) == S_OK);
      FUZZ_CHECK(current.Equals(*offered[0]));
    }
    DeleteMediaTypeRecord(offered[0]);
  }

  FuzzInput& in;
  TestAllocator peerAllocator;
  TestInputPin& peer;
  ComPtr<IBaseFilter> filter;
  ComPtr<IWavSourcePush> push;
  ComPtr<IPin> pin;
  // The times the next delivered push must have.
  ExactTimeline expected;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  platform::ResetStandIns();
  platform::RegisterMemoryAllocator();
  const LONG objects = ActiveObjectCount;
  const int blocks = platform::TaskMemoryBlocksInUse();
  CoInitialize(nullptr);
  {
    FuzzInput in(data, size);
    static TestInputPin* const peer = [] {
      auto* p = new TestInputPin;
      // It lives as long as the process and carries no expectations.
      testing::Mock::AllowLeak(&p->calls);
      return p;
    }();
    PushScript script(in, *peer);
    script.Run();
  }
  CoUninitialize();
  FUZZ_CHECK(ActiveObjectCount == objects);
  FUZZ_CHECK(platform::TaskMemoryBlocksInUse() == blocks);
  FUZZ_CHECK(platform::LiveMemoryAllocators() == 0);
  return 0;
}
