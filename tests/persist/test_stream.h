// A growable in-memory IStream from the platform for persistence tests: a stream
// on global memory under Windows, the memory stream stand-in elsewhere.
#pragma once

#include <vector>

#include "platform.h"

// A new empty stream at position 0 holding one reference, or null.
IStream* CreateTestStream();
// Drops the stream; returns the references other code still held on it (0 when
// the counts balance).
ULONG DestroyTestStream(IStream* stream);

class TestStream {
 public:
  // A stream holding these bytes, positioned at the start.
  explicit TestStream(const std::vector<BYTE>& bytes = {});
  ~TestStream();
  TestStream(const TestStream&) = delete;
  TestStream& operator=(const TestStream&) = delete;

  IStream* Get() const { return stream_; }
  // Every byte the stream holds; the position is kept.
  std::vector<BYTE> Bytes() const;
  ULONGLONG Position() const;
  void Rewind() const;

 private:
  IStream* stream_;
};

// Text as little-endian UTF-16 units, without terminator.
std::vector<BYTE> Utf16Bytes(const char* text, size_t length);
template <size_t N>
std::vector<BYTE> Utf16Bytes(const char (&text)[N]) {
  return Utf16Bytes(text, N - 1);
}
