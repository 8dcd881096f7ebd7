// RIFF/WAVE files as bytes: reading one into its format and audio data, and writing
// the header of one. Plain C++ with no Windows headers, so it is tested natively too.
//
// Accepted: little-endian RIFF/WAVE with a plain PCM (8, 16, 24, 32 bits) or IEEE
// float (32, 64 bits) "fmt " chunk and one "data" chunk, whose sizes all agree
// with each other and with the file. Anything else is refused with a reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Format tags of the "fmt " chunk (the WAVEFORMATEX wFormatTag values).
inline constexpr uint16_t kWavTagPcm = 0x0001;
inline constexpr uint16_t kWavTagIeeeFloat = 0x0003;
inline constexpr uint16_t kWavTagExtensible = 0xFFFE;

// The fields of a WAVEFORMATEX without its extension.
struct WavFormat {
  uint16_t formatTag = 0;
  uint16_t channels = 0;
  uint32_t sampleRate = 0;
  uint32_t avgBytesPerSec = 0;
  uint16_t blockAlign = 0;
  uint16_t bitsPerSample = 0;
};

bool operator==(const WavFormat& a, const WavFormat& b);

// Why a file or a format was refused.
enum class WavError {
  None,
  TooShort,                  // fewer than the 12 bytes of a RIFF header
  NotRiff,                   // does not start with "RIFF"
  NotWave,                   // RIFF, but its form type is not "WAVE"
  Truncated,                 // the RIFF size says the file is longer than it is
  ChunkHeaderTruncated,      // a chunk header is cut off by the end of the RIFF
  ChunkPastEnd,              // a chunk's size runs past the end of the RIFF
  DuplicateChunk,            // a second "fmt " or "data" chunk
  NoFormat,                  // no "fmt " chunk
  NoData,                    // no "data" chunk
  FormatTooSmall,            // "fmt " chunk of fewer than 16 bytes
  FormatExtensionPastChunk,  // cbSize runs past the "fmt " chunk
  Extensible,                // WAVE_FORMAT_EXTENSIBLE
  Compressed,                // any other format tag but PCM and IEEE float
  ZeroChannels,
  ZeroRate,
  UnsupportedBits,     // bits per sample the tag does not allow
  BlockAlignMismatch,  // nBlockAlign != channels * bits / 8
  ByteRateMismatch,    // nAvgBytesPerSec != rate * nBlockAlign
  DataNotWholeBlocks,  // data size not a multiple of nBlockAlign
};

struct WavCheck {
  WavError error = WavError::None;
  std::string message;  // for a person; empty when there is no error
  explicit operator bool() const { return error == WavError::None; }
};

// The audio of a parsed file: its format and where its bytes lie in the file.
struct WavData {
  WavFormat format;
  size_t dataOffset = 0;
  size_t dataSize = 0;
};

// Checks a format as a source of plain PCM or IEEE float audio.
WavCheck CheckWavFormat(const WavFormat& format);

// Parses a whole file held in memory. On success fills *out.
WavCheck ParseWav(const uint8_t* bytes, size_t size, WavData* out);

// The bytes before the audio data of a file in the given format: RIFF header,
// "fmt " chunk (16 bytes for PCM, 18 with cbSize 0 otherwise), a "fact" chunk for
// IEEE float, and the "data" chunk header. An odd data size is followed by one pad
// byte, which the RIFF size counts. dataSize must not exceed MaxWavDataSize.
std::vector<uint8_t> BuildWavHeader(const WavFormat& format, uint32_t dataSize);

// The largest whole number of blocks that one file in this format can hold.
uint32_t MaxWavDataSize(const WavFormat& format);

// A whole file: header, data and pad byte.
std::vector<uint8_t> BuildWavFile(const WavFormat& format, const std::vector<uint8_t>& data);

// "44100 Hz, 2 channels, 16-bit PCM"
std::string DescribeWavFormat(const WavFormat& format);
