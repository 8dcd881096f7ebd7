// IPersistStream for a filter: a 24-byte text header carrying a format version,
// a dirty flag, and whatever payload the deriving class writes after the header.
// The deriving class supplies QueryInterface, AddRef, Release and GetClassID.
#pragma once

#include "platform.h"

class StreamPersistence : public IPersistStream {
 public:
  // Bytes of the header: "%011d " as 12 UTF-16 units, little-endian, unterminated.
  static constexpr ULONG kHeaderBytes = 24;

  STDMETHODIMP IsDirty() override;
  STDMETHODIMP Load(IStream* stream) override;
  STDMETHODIMP Save(IStream* stream, BOOL clearDirty) override;
  STDMETHODIMP GetSizeMax(ULARGE_INTEGER* size) override;

  // The version written into the header.
  virtual LONG FormatVersion();
  // The most bytes WritePayload writes.
  virtual LONG PayloadSizeMax();
  virtual HRESULT WritePayload(IStream* stream);
  virtual HRESULT ReadPayload(IStream* stream);

  // Writes the header for value with one IStream::Write and returns its result.
  static HRESULT WriteVersionText(IStream* stream, LONG value);
  // Reads an optional '-', decimal digits and one terminating blank, tab, line
  // feed, carriage return or NUL, two bytes at a time. On failure returns 0 with
  // the read's failure, or VFW_E_INVALID_FILE_FORMAT for malformed or incomplete
  // text, in *result; otherwise the value (wrapping modulo 2^32) and the last
  // read's result.
  static LONG ReadVersionText(IStream* stream, HRESULT* result);

 protected:
  StreamPersistence() = default;
  ~StreamPersistence() = default;
  StreamPersistence(const StreamPersistence&) = delete;
  StreamPersistence& operator=(const StreamPersistence&) = delete;

  // The number read by the last Load; 0 after a Load whose header read failed.
  LONG fileVersion = 0;
  BOOL dirty = FALSE;
};
