/*
 * Saves and loads a filter's state as a fixed-size text header holding the version, followed by
 * the payload. Save and Load handle the header first and then call the virtual payload methods,
 * which by default transfer nothing and succeed. A deriving class that overrides WritePayload must
 * keep PayloadSizeMax in step, since GetSizeMax adds it to the header size.
 */
#include "persist/stream_persistence.h"

#include "base/result_macros.h"
#include "base/wide_text.h"

namespace {

constexpr WCHAR kMinus = 0x2D;

bool IsTerminator(WCHAR unit) {
  return unit == 0x20 || unit == 0x09 || unit == 0x0A || unit == 0x0D || unit == 0x00;
}

// One little-endian UTF-16 unit. A read that succeeds with fewer than two bytes is
// the end of the stream: the text is incomplete.
HRESULT ReadUnit(IStream* stream, WCHAR* unit) {
  BYTE bytes[2] = {0, 0};
  ULONG read = 0;
  HRESULT hr = stream->Read(bytes, sizeof(bytes), &read);
  RETURN_IF_FAILED(hr);
  if (read != sizeof(bytes)) return VFW_E_INVALID_FILE_FORMAT;
  *unit = static_cast<WCHAR>(bytes[0] | (bytes[1] << 8));
  return hr;
}

}  // namespace

STDMETHODIMP StreamPersistence::IsDirty() { return dirty ? S_OK : S_FALSE; }

STDMETHODIMP StreamPersistence::Load(IStream* stream) {
  RETURN_HR_IF_NULL(E_POINTER, stream);
  HRESULT hr = S_OK;
  // A failed header read leaves fileVersion at 0 and the payload unread.
  fileVersion = ReadVersionText(stream, &hr);
  RETURN_IF_FAILED(hr);
  return ReadPayload(stream);
}

STDMETHODIMP StreamPersistence::Save(IStream* stream, BOOL clearDirty) {
  RETURN_HR_IF_NULL(E_POINTER, stream);
  RETURN_IF_FAILED(WriteVersionText(stream, FormatVersion()));
  const HRESULT hr = WritePayload(stream);
  RETURN_IF_FAILED(hr);
  // Reached only after header and payload were both written, so a failed save leaves the object
  // dirty.
  if (clearDirty) dirty = FALSE;
  return hr;
}

STDMETHODIMP StreamPersistence::GetSizeMax(ULARGE_INTEGER* size) {
  RETURN_HR_IF_NULL(E_POINTER, size);
  size->u.LowPart = static_cast<DWORD>(PayloadSizeMax()) + kHeaderBytes;
  size->u.HighPart = 0;
  return S_OK;
}

LONG StreamPersistence::FormatVersion() { return 0; }

LONG StreamPersistence::PayloadSizeMax() { return 0; }

HRESULT StreamPersistence::WritePayload(IStream*) { return S_OK; }

HRESULT StreamPersistence::ReadPayload(IStream*) { return S_OK; }

HRESULT StreamPersistence::WriteVersionText(IStream* stream, LONG value) {
  RETURN_HR_IF_NULL(E_POINTER, stream);
  constexpr LONG kTextUnits = 16;
  WCHAR text[kTextUnits] = {};
  // The width of 11 fits every 32-bit value, sign included: 5 gives "00000000005 ", -5 gives
  // "-0000000005 ", and -2147483648 fills it exactly. Each is 12 units, hence 24 bytes.
  const int length = FormatWide(text, kTextUnits, WS_TEXT("%011d "), static_cast<int>(value));
  if (length != kHeaderBytes / 2) return E_UNEXPECTED;
  // Little-endian whatever the host's byte order.
  BYTE bytes[kHeaderBytes];
  for (ULONG i = 0; i < kHeaderBytes / 2; ++i) {
    bytes[2 * i] = static_cast<BYTE>(text[i] & 0xFF);
    bytes[2 * i + 1] = static_cast<BYTE>(text[i] >> 8);
  }
  return stream->Write(bytes, kHeaderBytes, nullptr);
}

LONG StreamPersistence::ReadVersionText(IStream* stream, HRESULT* result) {
  if (stream == nullptr) {
    *result = E_POINTER;
    return 0;
  }
  WCHAR unit = 0;
  if (FAILED(*result = ReadUnit(stream, &unit))) return 0;
  const bool negative = unit == kMinus;
  if (negative && FAILED(*result = ReadUnit(stream, &unit))) return 0;
  // Unsigned arithmetic wraps modulo 2^32 by definition.
  ULONG value = 0;
  // The unit that ends the loop is the terminator and is already consumed, so after a header from
  // WriteVersionText the stream stands at the payload's first byte. Text without digits but with a
  // terminator yields 0.
  while (unit >= '0' && unit <= '9') {
    value = value * 10u + static_cast<ULONG>(unit - '0');
    if (FAILED(*result = ReadUnit(stream, &unit))) return 0;
  }
  if (!IsTerminator(unit)) {
    *result = VFW_E_INVALID_FILE_FORMAT;
    return 0;
  }
  // For "-0000000005 " value is 5 here and becomes 4294967291, which the cast turns into -5.
  if (negative) value = 0u - value;
  // Two's complement on every compiler this builds with.
  return static_cast<LONG>(value);
}
