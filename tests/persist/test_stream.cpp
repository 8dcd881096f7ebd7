/*
 * Wraps the platform's stream so that a test can fill it, hand it to the code under test and read
 * back the result. The constructor writes the given bytes and rewinds, and the destructor checks
 * that no other reference is left. Everything in between shares the stream's single seek position
 * with the code under test. Both ends of the lifetime accept a null stream; the other methods need
 * a real one.
 */
#include "test_stream.h"

#include <gtest/gtest.h>

namespace {

LARGE_INTEGER Offset(LONGLONG value) {
  LARGE_INTEGER offset;
  offset.QuadPart = value;
  return offset;
}

}  // namespace

TestStream::TestStream(const std::vector<BYTE>& bytes) : stream_(CreateTestStream()) {
  if (stream_ == nullptr) {
    ADD_FAILURE() << "no stream";
    return;
  }
  if (!bytes.empty()) {
    ULONG written = 0;
    EXPECT_EQ(stream_->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written), S_OK);
    EXPECT_EQ(written, bytes.size());
  }
  Rewind();
}

TestStream::~TestStream() {
  if (stream_ == nullptr) return;
  EXPECT_EQ(DestroyTestStream(stream_), 0u) << "stream references do not balance";
}

std::vector<BYTE> TestStream::Bytes() const {
  // Measuring and reading both move the shared position, so it is saved first and restored last.
  const ULONGLONG position = Position();
  ULARGE_INTEGER end;
  EXPECT_EQ(stream_->Seek(Offset(0), STREAM_SEEK_END, &end), S_OK);
  std::vector<BYTE> bytes(static_cast<size_t>(end.QuadPart));
  Rewind();
  ULONG read = 0;
  if (!bytes.empty()) {
    EXPECT_EQ(stream_->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read), S_OK);
  }
  EXPECT_EQ(read, bytes.size());
  EXPECT_EQ(stream_->Seek(Offset(static_cast<LONGLONG>(position)), STREAM_SEEK_SET, nullptr), S_OK);
  return bytes;
}

ULONGLONG TestStream::Position() const {
  ULARGE_INTEGER position;
  // Preset so that a Seek that fails without storing a result yields an impossible position
  // instead of an indeterminate one.
  position.QuadPart = ~0ull;
  EXPECT_EQ(stream_->Seek(Offset(0), STREAM_SEEK_CUR, &position), S_OK);
  return position.QuadPart;
}

void TestStream::Rewind() const {
  EXPECT_EQ(stream_->Seek(Offset(0), STREAM_SEEK_SET, nullptr), S_OK);
}

std::vector<BYTE> Utf16Bytes(const char* text, size_t length) {
  std::vector<BYTE> bytes;
  for (size_t i = 0; i < length; ++i) {
    // A zero high byte is correct for ASCII text: "0" becomes 0x30 0x00.
    bytes.push_back(static_cast<BYTE>(text[i]));
    bytes.push_back(0);
  }
  return bytes;
}
