// A sine tone as PCM bytes, made block by block so that a long tone never has to
// be held in memory. Plain C++, tested natively too.
#pragma once

#include <cstdint>

#include "wav_file.h"

// The format of a generated tone: 16-bit PCM, or 32-bit IEEE float when isFloat.
WavFormat MakeToneFormat(uint32_t sampleRate, uint16_t channels, bool isFloat);

class ToneGenerator {
 public:
  // format must come from MakeToneFormat; the amplitude is half of full scale.
  ToneGenerator(const WavFormat& format, double frequency);

  // Writes frameCount frames starting at frame firstFrame of the tone, every channel
  // the same, little-endian: frameCount * blockAlign bytes. The phase depends only on
  // the frame number, so blocks made one after another join without a seam.
  void Render(uint64_t firstFrame, uint32_t frameCount, uint8_t* out) const;

 private:
  WavFormat format_;
  double frequency_;
};
