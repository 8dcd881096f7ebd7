// Audio formats a host might hand the filter, most of them malformed, each written
// field by field at the published offsets. The filter passes every one on: none
// made a filter of the platform crash or hang (hostile_formats_test.cpp), and the
// pin itself reads only the block size and the byte rate, each checked before use.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "platform.h"

struct FormatRow {
  const char* name;
  GUID majortype;
  GUID subtype;
  // The whole format block: cbFormat is its size.
  std::vector<BYTE> block;

  // Points into `block`: the row must outlive what it returns.
  AM_MEDIA_TYPE Type() const {
    AM_MEDIA_TYPE type{};
    type.majortype = majortype;
    type.subtype = subtype;
    type.bFixedSizeSamples = TRUE;
    type.lSampleSize = BlockAlign();
    type.formattype = FORMAT_WaveFormatEx;
    type.cbFormat = static_cast<ULONG>(block.size());
    type.pbFormat = const_cast<BYTE*>(block.data());
    return type;
  }
  WORD BlockAlign() const { return Field<WORD>(12); }
  DWORD AvgBytesPerSec() const { return Field<DWORD>(8); }

  template <typename T>
  T Field(size_t offset) const {
    T value{};
    if (offset + sizeof value <= block.size())
      std::memcpy(&value, block.data() + offset, sizeof value);
    return value;
  }
};

namespace malformed_formats {

// Offsets of WAVEFORMATEX and of the fields WAVEFORMATEXTENSIBLE adds after it.
enum Offset : size_t {
  kTag = 0,
  kChannels = 2,
  kSamplesPerSec = 4,
  kAvgBytesPerSec = 8,
  kBlockAlign = 12,
  kBitsPerSample = 14,
  kCbSize = 16,
  kWaveFormatExBytes = 18,
  kValidBits = 18,
  kChannelMask = 20,
  kSubFormat = 24,
  kExtensibleBytes = 40,
};
constexpr WORD kTagPcm = 1;
constexpr WORD kTagExtensible = 0xFFFE;
constexpr DWORD kFrontLeftRight = 0x3;

template <typename T>
void Put(std::vector<BYTE>& block, size_t offset, T value) {
  if (block.size() < offset + sizeof value) block.resize(offset + sizeof value);
  std::memcpy(block.data() + offset, &value, sizeof value);
}

// A consistent integer PCM WAVEFORMATEX.
inline std::vector<BYTE> Pcm(DWORD rate, WORD channels, WORD bits) {
  std::vector<BYTE> block(kWaveFormatExBytes);
  const WORD blockAlign = static_cast<WORD>(channels * ((bits + 7) / 8));
  Put<WORD>(block, kTag, kTagPcm);
  Put<WORD>(block, kChannels, channels);
  Put<DWORD>(block, kSamplesPerSec, rate);
  Put<DWORD>(block, kAvgBytesPerSec, rate * blockAlign);
  Put<WORD>(block, kBlockAlign, blockAlign);
  Put<WORD>(block, kBitsPerSample, bits);
  Put<WORD>(block, kCbSize, 0);
  return block;
}

// A consistent WAVEFORMATEXTENSIBLE of 16-bit stereo PCM.
inline std::vector<BYTE> Extensible() {
  std::vector<BYTE> block = Pcm(44100, 2, 16);
  Put<WORD>(block, kTag, kTagExtensible);
  Put<WORD>(block, kCbSize, kExtensibleBytes - kWaveFormatExBytes);
  Put<WORD>(block, kValidBits, 16);
  Put<DWORD>(block, kChannelMask, kFrontLeftRight);
  Put<GUID>(block, kSubFormat, MEDIASUBTYPE_PCM);
  return block;
}

template <typename T>
std::vector<BYTE> With(std::vector<BYTE> block, size_t offset, T value) {
  Put<T>(block, offset, value);
  return block;
}

inline std::vector<BYTE> Cut(std::vector<BYTE> block, size_t bytes) {
  block.resize(bytes);
  return block;
}

// IMA ADPCM, which the platform's ACM codecs decode: the one kind of row that the
// ACM Wrapper takes. Stereo 44.1 kHz in blocks of 2048 bytes of 2041 frames.
constexpr WORD kTagImaAdpcm = 0x0011;
constexpr size_t kSamplesPerBlock = 18;
inline std::vector<BYTE> ImaAdpcm() {
  std::vector<BYTE> block(kWaveFormatExBytes + sizeof(WORD));
  Put<WORD>(block, kTag, kTagImaAdpcm);
  Put<WORD>(block, kChannels, 2);
  Put<DWORD>(block, kSamplesPerSec, 44100);
  Put<DWORD>(block, kAvgBytesPerSec, 44100 * 2048 / 2041);
  Put<WORD>(block, kBlockAlign, 2048);
  Put<WORD>(block, kBitsPerSample, 4);
  Put<WORD>(block, kCbSize, sizeof(WORD));
  Put<WORD>(block, kSamplesPerBlock, 2041);
  return block;
}
// {00000011-0000-0010-8000-00AA00389B71}: the subtype of that wave format tag.
inline constexpr GUID kImaAdpcmSubtype = {
    0x00000011, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

// {5D1D8A1C-0B5E-4F4B-9C36-6E2E4B0D7A11}: a sub-format no one knows.
inline constexpr GUID kUnknownSubFormat = {
    0x5d1d8a1c, 0x0b5e, 0x4f4b, {0x9c, 0x36, 0x6e, 0x2e, 0x4b, 0x0d, 0x7a, 0x11}};

}  // namespace malformed_formats

// Every row; the first is the stereo format that every PCM peer plays.
inline std::vector<FormatRow> FormatRows() {
  using namespace malformed_formats;
  const GUID audio = MEDIATYPE_Audio;
  const GUID pcm = MEDIASUBTYPE_PCM;
  const std::vector<BYTE> cd = Pcm(44100, 2, 16);
  return {
      // 44.1 kHz 16-bit stereo: what every peer plays.
      {"Pcm16Stereo", audio, pcm, cd},
      // Odd but consistent, as a device could deliver it: 3 channels of 24 bits.
      {"Pcm24ThreeChannels", audio, pcm, Pcm(22050, 3, 24)},
      // The same stereo format as WAVEFORMATEXTENSIBLE, fully consistent.
      {"ExtensibleStereo", audio, pcm, Extensible()},
      // Blocks of no bytes: every push is empty, durations are 0.
      {"BlockAlignZero", audio, pcm, With<WORD>(cd, kBlockAlign, 0)},
      // No channels, the rest as for stereo.
      {"ChannelsZero", audio, pcm, With<WORD>(cd, kChannels, 0)},
      // 65535 channels in blocks of 4 bytes.
      {"Channels65535", audio, pcm, With<WORD>(cd, kChannels, 0xFFFF)},
      // A byte rate that is not rate x block size (100,000 for 176,400).
      {"ByteRateNotRateTimesBlock", audio, pcm, With<DWORD>(cd, kAvgBytesPerSec, 100000)},
      // No frames a second, the byte rate as for stereo.
      {"SampleRateZero", audio, pcm, With<DWORD>(cd, kSamplesPerSec, 0)},
      // Samples of no bits.
      {"BitsZero", audio, pcm, With<WORD>(cd, kBitsPerSample, 0)},
      // Samples of 7 bits, not a whole number of bytes.
      {"Bits7", audio, pcm, With<WORD>(cd, kBitsPerSample, 7)},
      // cbSize announces the 22 extensible bytes; the block ends after the 18 of
      // WAVEFORMATEX.
      {"CbSizeBeyondBlock", audio, pcm,
       With<WORD>(With<WORD>(cd, kTag, kTagExtensible), kCbSize, 22)},
      // cbSize of 65535 after a plain PCM block of 18 bytes.
      {"CbSize65535", audio, pcm, With<WORD>(cd, kCbSize, 0xFFFF)},
      // The 16-byte PCMWAVEFORMAT, without cbSize.
      {"Block16Bytes", audio, pcm, Cut(cd, kCbSize)},
      // The 14-byte WAVEFORMAT, without the sample size.
      {"Block14Bytes", audio, pcm, Cut(cd, kBitsPerSample)},
      // WAVEFORMATEXTENSIBLE that places its channels on no speaker.
      {"ExtensibleZeroMask", audio, pcm, With<DWORD>(Extensible(), kChannelMask, 0)},
      // WAVEFORMATEXTENSIBLE with 24 valid bits in a 16-bit container.
      {"ExtensibleValidBits24Of16", audio, pcm, With<WORD>(Extensible(), kValidBits, 24)},
      // WAVEFORMATEXTENSIBLE of a sub-format no one knows.
      {"ExtensibleUnknownSubFormat", audio, pcm,
       With<GUID>(Extensible(), kSubFormat, kUnknownSubFormat)},
      // IMA ADPCM, consistent.
      {"ImaAdpcmStereo", audio, kImaAdpcmSubtype, ImaAdpcm()},
      // IMA ADPCM in blocks of no bytes.
      {"ImaAdpcmBlockAlignZero", audio, kImaAdpcmSubtype, With<WORD>(ImaAdpcm(), kBlockAlign, 0)},
      // IMA ADPCM of no channels.
      {"ImaAdpcmChannelsZero", audio, kImaAdpcmSubtype, With<WORD>(ImaAdpcm(), kChannels, 0)},
      // IMA ADPCM whose blocks hold no frames.
      {"ImaAdpcmNoFramesPerBlock", audio, kImaAdpcmSubtype,
       With<WORD>(ImaAdpcm(), kSamplesPerBlock, 0)},
      // IMA ADPCM without the frames-per-block field that cbSize announces.
      {"ImaAdpcmCut", audio, kImaAdpcmSubtype, Cut(ImaAdpcm(), kWaveFormatExBytes)},
      // A correct PCM block under the video major type.
      {"NotAudio", MEDIATYPE_Video, pcm, cd},
  };
}
