/*
 * Builds wave formats and generates interleaved sine samples. The public format functions differ
 * only in the subtype, tag and bit depth they hand to MakeFormat, which derives the sizes.
 * MediaType presents a format as a media type record, and Tone takes its channel count, rate and
 * sample kind from the same wave fields.
 */
#include "audio_format.h"

#include <cmath>
#include <cstring>

namespace {

AudioFormat MakeFormat(const GUID& subtype, WORD tag, WORD bits, DWORD rate, WORD channels) {
  AudioFormat format{};
  format.subtype = subtype;
  format.wave.wFormatTag = tag;
  format.wave.nChannels = channels;
  format.wave.nSamplesPerSec = rate;
  format.wave.wBitsPerSample = bits;
  // Bytes per frame, which the byte rate builds on: 2 channels of 16 bits give 4, so 44100 Hz
  // gives 176400.
  format.wave.nBlockAlign = static_cast<WORD>(channels * bits / 8);
  format.wave.nAvgBytesPerSec = rate * format.wave.nBlockAlign;
  format.wave.cbSize = 0;
  return format;
}

}  // namespace

AM_MEDIA_TYPE AudioFormat::MediaType() const {
  AM_MEDIA_TYPE type{};
  type.majortype = MEDIATYPE_Audio;
  type.subtype = subtype;
  type.bFixedSizeSamples = TRUE;
  type.lSampleSize = wave.nBlockAlign;
  type.formattype = FORMAT_WaveFormatEx;
  type.cbFormat = sizeof(WAVEFORMATEX);
  // Borrowed, not allocated: the block lies inside this object, so the record must not outlive it
  // or be released as an owner.
  type.pbFormat = reinterpret_cast<BYTE*>(const_cast<WAVEFORMATEX*>(&wave));
  return type;
}

AudioFormat Pcm8Format(DWORD rate, WORD channels) {
  return MakeFormat(MEDIASUBTYPE_PCM, WAVE_FORMAT_PCM, 8, rate, channels);
}

AudioFormat Pcm16Format(DWORD rate, WORD channels) {
  return MakeFormat(MEDIASUBTYPE_PCM, WAVE_FORMAT_PCM, 16, rate, channels);
}

AudioFormat FloatFormat(DWORD rate, WORD channels) {
  return MakeFormat(MEDIASUBTYPE_IEEE_FLOAT, WAVE_FORMAT_IEEE_FLOAT, 32, rate, channels);
}

std::vector<BYTE> Tone(const AudioFormat& format, LONG frames) {
  const WORD channels = format.wave.nChannels;
  const bool isFloat = format.wave.wFormatTag == WAVE_FORMAT_IEEE_FLOAT;
  const size_t sampleBytes = isFloat ? sizeof(float) : sizeof(INT16);
  std::vector<BYTE> bytes(static_cast<size_t>(frames) * format.wave.nBlockAlign);
  BYTE* out = bytes.data();
  for (LONG i = 0; i < frames; ++i) {
    for (WORD c = 0; c < channels; ++c) {
      // Channel 0 gets 440 Hz, channel 1 550 Hz, so channels differ.
      const double pitch = 440.0 * (1.0 + 0.25 * c);
      const double value =
          0.5 * std::sin(2.0 * 3.14159265358979 * pitch * i / format.wave.nSamplesPerSec);
      if (isFloat) {
        const float f = static_cast<float>(value);
        std::memcpy(out, &f, sampleBytes);
      } else {
        // Half amplitude peaks at 16384 after rounding, within INT16.
        const INT16 s = static_cast<INT16>(std::lround(value * 32767.0));
        std::memcpy(out, &s, sampleBytes);
      }
      out += sampleBytes;
    }
  }
  return bytes;
}
