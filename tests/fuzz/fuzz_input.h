// What every fuzz target shares: a reader that turns the fuzzer's bytes into
// choices (zeros once the bytes run out, so every input is a whole script), and
// the check that stops the run on a broken invariant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform.h"

// Aborts with the failed condition, so libFuzzer keeps the input that broke it.
#define FUZZ_CHECK(condition)                                                                \
  do {                                                                                       \
    if (!(condition)) {                                                                      \
      std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                          \
    }                                                                                        \
  } while (0)

class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool Empty() const { return position_ >= size_; }
  size_t Remaining() const { return Empty() ? 0 : size_ - position_; }

  uint8_t Byte() { return Empty() ? 0 : data_[position_++]; }
  WORD Word() { return static_cast<WORD>(Byte() | (Byte() << 8)); }
  DWORD Dword() { return static_cast<DWORD>(Word()) | (static_cast<DWORD>(Word()) << 16); }
  bool Bit() { return (Byte() & 1) != 0; }
  // One of count choices.
  unsigned Choice(unsigned count) { return Byte() % count; }

  // Up to count bytes, fewer at the end; copied into out.
  size_t Take(void* out, size_t count) {
    const size_t n = count < Remaining() ? count : Remaining();
    if (n != 0) std::memcpy(out, data_ + position_, n);
    position_ += n;
    return n;
  }
  // Everything not read yet.
  const uint8_t* Rest(size_t* count) {
    *count = Remaining();
    const uint8_t* rest = data_ + position_;
    position_ = size_;
    return rest;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
};
