// Loads the persisted header from arbitrary bytes through a stream that can end
// early, give S_FALSE for a short read or fail a chosen read, and checks the
// result, the version, the bytes consumed and the reads made against a reading of
// the same bytes done here as plain array walking. Then saves the version the
// input names and checks that loading what was written gives it back.
//
// Input: flags, early end, failing read, its code, a 32-bit version, then the
// stream's bytes.
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "persist/stream_persistence.h"
#include "platform/memory_stream.h"

namespace {

class Persistence : public StreamPersistence {
 public:
  STDMETHODIMP QueryInterface(REFIID, void** ppv) override {
    if (ppv != nullptr) *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP GetClassID(CLSID* id) override {
    if (id == nullptr) return E_POINTER;
    *id = GUID_NULL;
    return S_OK;
  }
  LONG FormatVersion() override { return version; }
  HRESULT ReadPayload(IStream*) override {
    ++payloadReads;
    return S_OK;
  }

  LONG FileVersion() const { return fileVersion; }

  LONG version = 0;
  int payloadReads = 0;
};

constexpr HRESULT kReadResults[] = {E_FAIL, STG_E_READFAULT, E_UNEXPECTED, S_FALSE, S_OK};

struct Expected {
  HRESULT hr = S_OK;
  LONG version = 0;
  size_t consumed = 0;
  int reads = 0;
};

// The header as the stream shows it: `visible` bytes, the read numbered failAt
// (1: the first; 0: none) answering failWith and moving nothing.
Expected ReadHeader(const std::vector<BYTE>& visible, int failAt, HRESULT failWith) {
  Expected e;
  WCHAR unit = 0;
  // One unit; false ends the text with e.hr set.
  auto next = [&]() {
    ++e.reads;
    if (e.reads == failAt) {
      e.hr = FAILED(failWith) ? failWith : VFW_E_INVALID_FILE_FORMAT;
      return false;
    }
    const size_t left = visible.size() - e.consumed;
    if (left < 2) {
      e.consumed += left;
      e.hr = VFW_E_INVALID_FILE_FORMAT;
      return false;
    }
    unit = static_cast<WCHAR>(visible[e.consumed] | (visible[e.consumed + 1] << 8));
    e.consumed += 2;
    return true;
  };
  if (!next()) return e;
  const bool negative = unit == u'-';
  if (negative && !next()) return e;
  uint32_t value = 0;
  for (; unit >= u'0' && unit <= u'9';) {
    value = value * 10 + (unit - u'0');
    if (!next()) return e;
  }
  if (std::u16string(u" \t\n\r").find(unit) == std::u16string::npos && unit != 0) {
    e.hr = VFW_E_INVALID_FILE_FORMAT;
    return e;
  }
  e.hr = S_OK;
  e.version = static_cast<LONG>(negative ? 0u - value : value);
  return e;
}

void LoadArbitraryBytes(FuzzInput& in) {
  const uint8_t flags = in.Byte();
  const size_t endAfter = in.Byte();
  const int failAt = 1 + in.Choice(16);
  const HRESULT failWith = kReadResults[in.Choice(sizeof kReadResults / sizeof kReadResults[0])];
  in.Dword();  // the version, for the round trip
  size_t count = 0;
  const uint8_t* rest = in.Rest(&count);
  std::vector<BYTE> bytes(rest, rest + count);

  platform::MemoryStream stream;
  stream.SetContents(bytes);
  std::vector<BYTE> visible = bytes;
  if (flags & 1) {
    stream.EndAfter(endAfter);
    if (visible.size() > endAfter) visible.resize(endAfter);
  }
  if (flags & 2) stream.SetShortReadResult(S_FALSE);
  const bool failing = (flags & 4) != 0;
  if (failing) stream.FailRead(failAt, failWith);

  Persistence object;
  const Expected e = ReadHeader(visible, failing ? failAt : 0, failWith);
  const HRESULT hr = object.Load(&stream);
  FUZZ_CHECK(hr == e.hr);
  FUZZ_CHECK(object.FileVersion() == e.version);
  FUZZ_CHECK(stream.Position() == e.consumed);
  FUZZ_CHECK(stream.ReadCalls() == e.reads);
  FUZZ_CHECK(object.payloadReads == (SUCCEEDED(e.hr) ? 1 : 0));
  FUZZ_CHECK(object.IsDirty() == S_FALSE);
  FUZZ_CHECK(stream.RefCount() == 1);
}

void RoundTrip(FuzzInput& in) {
  Persistence object;
  object.version = static_cast<LONG>(in.Dword());
  platform::MemoryStream written;
  FUZZ_CHECK(object.Save(&written, TRUE) == S_OK);
  FUZZ_CHECK(written.Contents().size() == StreamPersistence::kHeaderBytes);
  char text[16];
  std::snprintf(text, sizeof text, "%011d ", static_cast<int>(object.version));
  for (size_t i = 0; i < StreamPersistence::kHeaderBytes / 2; ++i) {
    FUZZ_CHECK(written.Contents()[2 * i] == static_cast<BYTE>(text[i]));
    FUZZ_CHECK(written.Contents()[2 * i + 1] == 0);
  }

  platform::MemoryStream readBack;
  readBack.SetContents(written.Contents());
  Persistence loader;
  FUZZ_CHECK(loader.Load(&readBack) == S_OK);
  FUZZ_CHECK(loader.FileVersion() == object.version);
  FUZZ_CHECK(readBack.Position() == StreamPersistence::kHeaderBytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput load(data, size);
  LoadArbitraryBytes(load);
  FuzzInput header(data, size);
  for (int i = 0; i < 4; ++i) header.Byte();
  RoundTrip(header);
  return 0;
}
