// The blocks every benchmark pushes: 10 ms, 100 ms and 1 s of 44.1 kHz 16-bit
// stereo audio.
#pragma once

#include <cstddef>

constexpr int kSampleRate = 44100;
constexpr int kBytesPerFrame = 4;  // two 16-bit channels
constexpr int kBytesPerSecond = kSampleRate * kBytesPerFrame;

// Frames in a push of 10 ms, 100 ms and 1 s.
constexpr int kBlockFrames[] = {441, 4410, 44100};

constexpr size_t BlockBytes(int frames) { return static_cast<size_t>(frames) * kBytesPerFrame; }
constexpr int BlockMilliseconds(int frames) { return frames * 1000 / kSampleRate; }
