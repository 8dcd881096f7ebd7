// The audio a capture test pushes, and what a recording of it must hold.
//
// The pattern is pseudo-random, so that any stretch of it occurs in one place
// only and a recording's offset in what was pushed is unique, and it has no
// silent frame, so that silence in a recording is always the device's. Plain C++,
// built with the machine's own compiler by the scripts that record from the device.
#pragma once

#include <cstdint>
#include <vector>

#include "wav_file.h"

// `frames` frames of the pattern made from `seed`, in `format`: 16-bit PCM (every
// sample non-zero) or 32-bit IEEE float, whose samples are quarter steps of the
// 16-bit scale (halves among them, positive and negative, for the rounding),
// with full-scale, out-of-range, infinite and NaN samples mixed in; every one but
// NaN converts to non-zero 16-bit PCM.
std::vector<uint8_t> MakePattern(const WavFormat& format, uint32_t frames, uint32_t seed);

// The audio as 16-bit PCM of the same rate and channels: 16-bit PCM as it is,
// IEEE float (32 or 64 bits) as x * 32768 rounded half up and clipped at full
// scale, NaN as 0. False for any other format.
bool ToPcm16(const WavFormat& format, const std::vector<uint8_t>& data, std::vector<uint8_t>* out);

// The 16-bit PCM format of this rate and channel count.
WavFormat Pcm16Format(uint32_t sampleRate, uint16_t channels);
